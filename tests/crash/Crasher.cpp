// Arms the crash handler the way the program does and then crashes as told:
//     crasher <case> <configuration folder> [<dump folder>]
// The case "dump-folder" only prints the folder the handler settled on and exits normally.
#include "ConfigurationManager.h"
#include "ConsoleOutput.h"
#include "QBreakpadHandler.h"

#include <QCoreApplication>
#include <QDir>
#include <QStringList>

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <stdexcept>
#include <sys/mman.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

// The base's constructor calls the pure function while the object is still only a base. The
// classes are visible outside this file, so the compiler cannot rule the pure function out.
namespace crasher {
struct Base;
void callRun(Base *self);
void (*volatile gCallRun)(Base *) = callRun;
struct Base {
    Base() { gCallRun(this); }
    virtual ~Base() = default;
    virtual void run() = 0;
};
struct Derived : Base {
    void run() override {}
};
void callRun(Base *self) {
    self->run();
}
} // namespace crasher

namespace {
int *volatile gNowhere = nullptr;
volatile int gZero = 0;
volatile int gSeven = 7;

void nullWrite() {
    *gNowhere = 42;
}

// Faults that would not repeat once the handler returns: the crash hook stands in for another
// thread that grows the file or opens the page while the dump is written.
int gMendedFile = -1;
void *gMendedPage = nullptr;
void mendThenReport(const QString &dumpPath) {
    if (gMendedFile >= 0) {
        ftruncate(gMendedFile, 4096);
    }
    if (gMendedPage) {
        mprotect(gMendedPage, 4096, PROT_READ | PROT_WRITE);
    }
    onCrashDump(dumpPath);
}

void divideByZero() {
    std::printf("%d\n", gSeven / gZero);
}

void pureVirtualCall() {
    crasher::Derived derived;
}

void uncaughtException() {
    throw std::runtime_error("nobody catches this");
}

void illegalInstruction() {
    __builtin_trap();
}

void busError() {
    // Touching a page of a shared file mapping beyond the end of the file.
    char name[] = "/tmp/glimora-crasher-XXXXXX";
    const int fd = mkstemp(name);
    unlink(name);
    auto *page = static_cast<volatile char *>(
        mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
    page[0] = 1;
}

void mendedBusError() {
    char name[] = "/tmp/glimora-crasher-XXXXXX";
    gMendedFile = mkstemp(name);
    unlink(name);
    auto *page = static_cast<volatile char *>(
        mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, gMendedFile, 0));
    QBreakpadHandler::setCrashHook(mendThenReport);
    page[0] = 1;
}

void mendedAccessFault() {
    gMendedPage = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    QBreakpadHandler::setCrashHook(mendThenReport);
    *static_cast<volatile int *>(gMendedPage) = 42;
}

// Deep enough recursion runs off the end of the main thread's stack; the handler then needs a
// stack of its own.
int overflowStack(int depth) {
    volatile char frame[4096];
    frame[0] = static_cast<char>(depth);
    if (gZero == 1) {
        return 0;
    }
    return overflowStack(depth + 1) + frame[0];
}

void stackOverflow() {
    std::printf("%d\n", overflowStack(0));
}

void onSecondThread() {
    std::thread([] { nullWrite(); }).join();
}

// A thread crashes while the main thread ends the process with exit() (as a library does when
// its display connection breaks): the process ends while the dump is being written.
QString gDumpFolder;
void exitWhileDumping() {
    std::thread([] { nullWrite(); }).detach();
    const QDir folder(gDumpFolder);
    while (folder.entryList(QDir::Files).isEmpty()) {
    }
    std::exit(0);
}

void onSeveralThreadsAtOnce() {
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&go] {
            while (!go.load()) {
            }
            nullWrite();
        });
    }
    go.store(true);
    for (std::thread &thread : threads) {
        thread.join();
    }
}

// Standard error set up as the program does it, first thing: another writer's line just before
// the crash. Says on standard output what standard error was before.
void relayedNullWrite() {
    const char line[] = "a library's last words\n";
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, line, sizeof line - 1);
    nullWrite();
}
} // namespace

int main(int argc, char **argv) {
    if (argc > 1 && std::strcmp(argv[1], "relayed-null-write") == 0) {
        char standardError[PATH_MAX] = {};
        if (::readlink("/proc/self/fd/2", standardError, sizeof standardError - 1) > 0) {
            std::printf("%s\n", standardError);
            std::fflush(stdout);
        }
        ConsoleOutput::setUp();
    }
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() < 3) {
        std::fprintf(stderr, "usage: crasher <case> <configuration folder> [<dump folder>]\n");
        return 2;
    }
    // The test reads the dump; a core file on top would only fill the disk.
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);

    ConfigurationManager::setConfigPath(args.at(2));
    const QString dumpFolder =
        args.size() > 3 ? args.at(3) : ConfigurationManager::instance()->dumpsPath();
    QBreakpadHandler::instance()->setDumpFolder(dumpFolder);
    gDumpFolder = QBreakpadHandler::instance()->dumpFolder();
    QBreakpadHandler::setCrashHook(onCrashDump);

    const std::map<QString, void (*)()> crashes = {
        {"null-write", nullWrite},
        {"abort",
         [] {
             std::abort();
         }},
        {"uncaught-exception", uncaughtException},
        {"pure-virtual-call", pureVirtualCall},
        {"divide-by-zero", divideByZero},
        {"illegal-instruction", illegalInstruction},
        {"bus-error", busError},
        {"mended-bus-error", mendedBusError},
        {"mended-access-fault", mendedAccessFault},
        {"stack-overflow", stackOverflow},
        {"second-thread", onSecondThread},
        {"several-threads", onSeveralThreadsAtOnce},
        {"exit-while-dumping", exitWhileDumping},
        {"relayed-null-write", relayedNullWrite},
    };
    const QString which = args.at(1);
    if (which == QLatin1String("dump-folder")) {
        std::printf("%s\n", qPrintable(QBreakpadHandler::instance()->dumpFolder()));
        return 0;
    }
    const auto crash = crashes.find(which);
    if (crash == crashes.end()) {
        std::fprintf(stderr, "unknown case\n");
        return 2;
    }
    crash->second();
    return 3; // still alive: the crash did not happen
}
