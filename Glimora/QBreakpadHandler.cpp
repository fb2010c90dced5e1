#include "QBreakpadHandler.h"

#include "ConfigurationManager.h"
#include "ConsoleOutput.h"
#include "FaultSignals.h"
#include "MinidumpWriter.h"
#include "PrivateFiles.h"
#include "QBreakpadHttpUploader.h"
#include "StartEnvironment.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QUuid>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

struct QBreakpadHandlerPrivate {
    QString dumpFolder;
    QUrl uploadUrl;
};

namespace {
// The handler must still run when the crash is a stack overflow of the main thread.
constexpr size_t kAltStackSize = 128 * 1024;
const QString kCourierName = QStringLiteral("FaultCourier");
const QString kDumpSuffix = QStringLiteral(".dmp");
const QString kPartSuffix = QStringLiteral(".part");
constexpr size_t kPathCapacity = PATH_MAX;
constexpr int kCourierArgs = 4;
// The reporter's start shares the crashed program's memory until execve and runs on a stack of
// its own, which only needs room for a few system calls.
constexpr size_t kCourierStackSize = 64 * 1024;
// A system short of processes or memory for a moment (a loaded machine, a full process table)
// refuses a start; it is tried again after growing pauses, about 1.3 s in all, and then the
// process ends without a reporter rather than never.
constexpr int kCourierStartTries = 8;
constexpr long kFirstCourierPauseNs = 10L * 1000 * 1000;

// Everything the signal handler uses is made ready when the handler is armed and lives in
// static storage without destructors: a crash may come at any moment until the process ends,
// static destruction included.
struct CrashState {
    char dumpPath[kPathCapacity];
    char partPath[kPathCapacity];    // the dump while it is being written
    long utcOffset;                  // seconds east of UTC, for the times of the crash log lines
    char courierPath[kPathCapacity]; // empty: no reporter to start
    char courierArgs[kCourierArgs][kPathCapacity];
    char *courierArgv[kCourierArgs + 2];
};
CrashState gState;
alignas(16) char gCourierStack[kCourierStackSize];
// Written by the reporter's start when execve failed, read by the crashed thread after it.
volatile int gCourierError = 0;
// The user's standard error for the reporter, read by the crashed thread before the start.
int gCourierStandardError = STDERR_FILENO;
std::atomic<CrashHook> gHook{nullptr};
const QString *gDumpPathText = nullptr; // handed to the hook; never freed
std::atomic<long> gDumpingThread{0};

bool copyPath(char (&target)[kPathCapacity], const QByteArray &value) {
    if (value.size() >= static_cast<int>(kPathCapacity) || value.contains('\0')) {
        target[0] = '\0';
        return false;
    }
    memcpy(target, value.constData(), static_cast<size_t>(value.size()));
    target[value.size()] = '\0';
    return true;
}

// One line in the debugger output's layout, built in a fixed buffer: the crash handler cannot
// use the logging library (it allocates and takes locks the crashed thread may hold).
class CrashLogLine {
public:
    CrashLogLine(const char *level) {
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        const long long local = static_cast<long long>(now.tv_sec) + gState.utcOffset;
        long long days = local / 86400;
        long long seconds = local % 86400;
        if (seconds < 0) {
            seconds += 86400;
            --days;
        }
        // Civil date from days since 1970-01-01.
        days += 719468;
        const long long era = (days >= 0 ? days : days - 146096) / 146097;
        const long long dayOfEra = days - era * 146097;
        const long long yearOfEra =
            (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
        const long long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
        const long long mp = (5 * dayOfYear + 2) / 153;
        const long long day = dayOfYear - (153 * mp + 2) / 5 + 1;
        const long long month = mp < 10 ? mp + 3 : mp - 9;
        const long long year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
        const long micros = now.tv_nsec / 1000;

        number(static_cast<unsigned long long>(month), 2);
        add("/");
        number(static_cast<unsigned long long>(day), 2);
        add("/");
        number(static_cast<unsigned long long>(year % 100), 2);
        add(" ");
        number(static_cast<unsigned long long>(seconds / 3600), 2);
        add(":");
        number(static_cast<unsigned long long>(seconds / 60 % 60), 2);
        add(":");
        number(static_cast<unsigned long long>(seconds % 60), 2);
        add(" ");
        number(static_cast<unsigned long long>(micros / 1000), 3);
        add(".");
        number(static_cast<unsigned long long>(micros % 1000), 3);
        add(" [");
        number(static_cast<unsigned long long>(pthread_self()), 1);
        add("] ");
        add(level);
        add(" app - ");
    }

    CrashLogLine &add(const char *text) {
        while (*text && m_length < sizeof(m_text)) {
            m_text[m_length++] = *text++;
        }
        return *this;
    }

    CrashLogLine &addNumber(unsigned long long value) {
        number(value, 1);
        return *this;
    }

    // A full standard error must not keep a crashing program from its dump.
    void write() {
        add(" \n");
        ConsoleOutput::writeFromSignalHandler(m_text, m_length);
    }

private:
    void number(unsigned long long value, int width) {
        char digits[24];
        int count = 0;
        do {
            digits[count++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value > 0);
        while (count < width) {
            digits[count++] = '0';
        }
        while (count > 0 && m_length < sizeof(m_text)) {
            m_text[m_length++] = digits[--count];
        }
    }

    char m_text[PATH_MAX + 256];
    size_t m_length = 0;
};

// Ends the process by the signal it crashed with, under the default action: the signal is sent
// again with its own details and is taken as soon as the handler returns. A fault does not
// always repeat (another thread may have mapped the page or grown the file while the dump was
// written), and a signal that was sent (abort, kill) comes only once.
void dieBySignal(int signo, const siginfo_t *info) {
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signo, &fallback, nullptr);
    const long process = ::getpid();
    const long thread = ::syscall(SYS_gettid);
    siginfo_t again{};
    if (info) {
        again = *info;
    }
    if (!info || ::syscall(SYS_rt_tgsigqueueinfo, process, thread, signo, &again) != 0) {
        ::syscall(SYS_tgkill, process, thread, signo);
    }
}

// The kernel's own layout of a signal action, for the reporter's start, which cannot use the C
// library's wrapper. Only the handler's place is the same on every architecture; the rest (flags,
// restorer, mask) is only ever zero here, and the space is ample for each layout.
struct KernelSignalAction {
    void (*handler)(int);
    unsigned long rest[7];
};
constexpr unsigned long kKernelSignalSetSize = (NSIG - 1) / 8;

// The reporter's side of its start, up to execve. It shares the crashed program's memory and
// the crashed thread's thread-local storage, so it calls the kernel directly (no wrapper of the
// C library or of a sanitizer, which would change the program's state) and writes only its own
// stack and gCourierError. The crashed thread waits (CLONE_VFORK) until it has called execve
// or ended, so by then the reporter is in a session of its own.
__attribute__((no_sanitize("address", "undefined"))) int courierMain(void *envp) {
    // Every signal arrives blocked. A handler of the program would run in the program's memory
    // (the crash handler would wait there for ever): each goes back to the default, as execve
    // would set it; ignored signals stay ignored for the reporter.
    for (int signo = 1; signo < NSIG; ++signo) {
        if (signo == SIGKILL || signo == SIGSTOP) {
            continue;
        }
        KernelSignalAction current{};
        if (::syscall(SYS_rt_sigaction, signo, nullptr, &current, kKernelSignalSetSize) == 0 &&
            current.handler != SIG_DFL && current.handler != SIG_IGN) {
            const KernelSignalAction fallback{};
            ::syscall(SYS_rt_sigaction, signo, &fallback, nullptr, kKernelSignalSetSize);
        }
    }
    // Its own session first, so that the reporter outlives the crashed program's terminal and
    // process group; it gets none of the program's files, devices or sockets.
    ::syscall(SYS_setsid);
    // The user's standard error, not the program's relay of it, which ends with the program.
    if (gCourierStandardError != STDERR_FILENO) {
        ::syscall(SYS_dup3, gCourierStandardError, STDERR_FILENO, 0);
    }
#ifdef SYS_close_range
    ::syscall(SYS_close_range, 3U, ~0U, 0U);
#endif
    const unsigned long noSignals[kKernelSignalSetSize / sizeof(unsigned long) + 1] = {};
    ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, noSignals, nullptr, kKernelSignalSetSize);
    ::syscall(SYS_execve, gState.courierPath, gState.courierArgv, envp);
    gCourierError = errno;
    ::syscall(SYS_exit_group, 127);
    return 127;
}

// Starts the reporter and returns 0 once it runs, else the error of the last try. A process made
// by fork() would copy the whole program (page tables, under the memory map's lock that another
// thread may hold) and could still be in the program's process group when the program ends;
// this start copies nothing, and the crashed thread goes on only when the reporter has left.
int startCourier(char *const *envp) {
    gCourierStandardError = ConsoleOutput::originalDescriptor();
    long pause = kFirstCourierPauseNs;
    for (int attempt = 1;; ++attempt) {
        gCourierError = 0;
        const int pid = ::clone(&courierMain, gCourierStack + kCourierStackSize,
                                CLONE_VM | CLONE_VFORK | SIGCHLD, const_cast<char **>(envp));
        int error = 0;
        if (pid < 0) {
            error = errno;
        } else if (gCourierError != 0) {
            error = gCourierError;
            ::waitpid(pid, nullptr, 0);
        } else {
            return 0;
        }
        if ((error != EAGAIN && error != ENOMEM) || attempt == kCourierStartTries) {
            return error;
        }
        timespec rest{0, pause};
        while (::nanosleep(&rest, &rest) != 0 && errno == EINTR) {
        }
        pause *= 2;
    }
}

void prepareCourier() {
    gState.courierPath[0] = '\0';
    QString program;
    const QFileInfo beside(QCoreApplication::applicationDirPath() + QLatin1Char('/') +
                           kCourierName);
    if (beside.isFile() && beside.isExecutable()) {
        program = beside.absoluteFilePath();
    } else {
        program = QStandardPaths::findExecutable(kCourierName);
    }
    if (program.isEmpty()) {
        return;
    }
    const QByteArray args[kCourierArgs] = {
        QByteArrayLiteral("--file"),
        QFile::encodeName(QFileInfo(QCoreApplication::applicationFilePath()).fileName()),
        QByteArrayLiteral("--path"),
        QFile::encodeName(ConfigurationManager::instance()->configPath()),
    };
    for (int i = 0; i < kCourierArgs; ++i) {
        if (!copyPath(gState.courierArgs[i], args[i])) {
            return;
        }
    }
    if (!copyPath(gState.courierPath, QFile::encodeName(program))) {
        return;
    }
    gState.courierArgv[0] = gState.courierPath;
    for (int i = 0; i < kCourierArgs; ++i) {
        gState.courierArgv[i + 1] = gState.courierArgs[i];
    }
    gState.courierArgv[kCourierArgs + 1] = nullptr;
}

void installAlternateStack() {
    static bool installed = false;
    if (installed) {
        return;
    }
    void *memory =
        mmap(nullptr, kAltStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) {
        return;
    }
    stack_t stack{};
    stack.ss_sp = memory;
    stack.ss_size = kAltStackSize;
    if (sigaltstack(&stack, nullptr) == 0) {
        installed = true;
    } else {
        munmap(memory, kAltStackSize);
    }
}
} // namespace

QBreakpadHandler *QBreakpadHandler::instance() {
    // Thread-safe first construction; destroyed by static destruction at exit.
    static QBreakpadHandler handler;
    return &handler;
}

QBreakpadHandler::QBreakpadHandler()
    : d(std::make_unique<QBreakpadHandlerPrivate>()) {}

QBreakpadHandler::~QBreakpadHandler() = default;

void QBreakpadHandler::setDumpFolder(const QString &path) {
    QString folder = path;
    if (QDir::isRelativePath(folder)) {
        folder = QDir::cleanPath(QCoreApplication::applicationDirPath() + QLatin1Char('/') + path);
    }
    PrivateFiles::makeFolder(folder);
    if (!QFileInfo(folder).isDir()) {
        qDebug("Failed to set dump path which not exists: %s", qPrintable(folder));
        return;
    }
    d->dumpFolder = folder;
    arm();
}

QString QBreakpadHandler::dumpFolder() const {
    return d->dumpFolder;
}

void QBreakpadHandler::setCrashHook(CrashHook hook) {
    gHook.store(hook);
}

void QBreakpadHandler::setUploadUrl(const QUrl &url) {
    d->uploadUrl = url;
}

QUrl QBreakpadHandler::uploadUrl() const {
    return d->uploadUrl;
}

void QBreakpadHandler::sendDumps() {
    if (d->uploadUrl.isEmpty() || d->dumpFolder.isEmpty()) {
        qDebug() << "[QBreakpadHandler]: No upload address or dump folder: no dump is sent";
        return;
    }
    const QFileInfoList dumps = QDir(d->dumpFolder)
                                    .entryInfoList(QStringList{QLatin1Char('*') + kDumpSuffix},
                                                   QDir::Files, QDir::Time | QDir::Reversed);
    for (const QFileInfo &dump : dumps) {
        (new QBreakpadHttpUploader(d->uploadUrl))->uploadDump(dump.absoluteFilePath());
    }
}

void QBreakpadHandler::arm() {
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString dumpPath = d->dumpFolder + QLatin1Char('/') + id + kDumpSuffix;
    if (!copyPath(gState.dumpPath, QFile::encodeName(dumpPath)) ||
        !copyPath(gState.partPath, QFile::encodeName(dumpPath + kPartSuffix))) {
        qDebug("Failed to set dump path which not exists: %s", qPrintable(d->dumpFolder));
        return;
    }
    gDumpPathText = new QString(dumpPath); // an earlier one may be in use by a crashing thread

    const time_t now = time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    gState.utcOffset = local.tm_gmtoff;

    prepareCourier();
    MinidumpWriter::prepare();
    installAlternateStack();

    struct sigaction action {};
    action.sa_sigaction = &QBreakpadHandler::handleCrashSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    // A second fault while the dump is written ends the process at once instead of
    // re-entering the handler.
    for (int signo : FaultSignals::kSignals) {
        sigaddset(&action.sa_mask, signo);
    }
    for (int signo : FaultSignals::kSignals) {
        sigaction(signo, &action, nullptr);
    }
}

void QBreakpadHandler::handleCrashSignal(int signo, siginfo_t *info, void *context) {
    const long self = ::syscall(SYS_gettid);
    long expected = 0;
    if (!gDumpingThread.compare_exchange_strong(expected, self)) {
        if (expected == self) {
            dieBySignal(signo, info); // the handler itself crashed
            return;
        }
        // Another thread writes the one dump of this crash, and the process ends with it.
        for (;;) {
            pause();
        }
    }

    // The dump gets its name only once it is whole: another thread may end the process while
    // it is being written (an exit() elsewhere), and a cut-off dump must not pass for one.
    bool written = false;
    const int fd = ::open(gState.partPath, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
        written = MinidumpWriter::write(fd, signo, info, context) &&
                  ::rename(gState.partPath, gState.dumpPath) == 0;
        ::close(fd);
        if (!written) {
            ::unlink(gState.partPath);
        }
    }
    onMinidumpWritten(written);
    dieBySignal(signo, info);
}

bool QBreakpadHandler::onMinidumpWritten(bool succeeded) {
    CrashLogLine("DEBUG")
        .add(succeeded ? "Succeed to write minidump" : "Failed to write minidump")
        .add(", dump path: ")
        .add(gState.dumpPath)
        .add("\n")
        .write();
    const CrashHook hook = gHook.load();
    if (hook && gDumpPathText) {
        CrashLogLine("DEBUG").add("Calling crash hook function\n").write();
        hook(*gDumpPathText);
    }
    return succeeded;
}

void onCrashDump(const QString &dumpPath) {
    Q_UNUSED(dumpPath) // the reporter finds the dumps through the configuration folder
    launchFaultCourier();
}

void launchFaultCourier() {
    if (gState.courierPath[0] != '\0') {
        // The reporter's start inherits this thread's signal mask: with every signal blocked, no
        // handler of the program can run in it while it shares the program's memory. The
        // handler's return restores the mask of the crashed code.
        sigset_t all;
        sigset_t previous;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &previous);
        const int error = startCourier(StartEnvironment::envp());
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        if (error != 0) {
            CrashLogLine("WARN ")
                .add("Failed to start the crash reporter, error ")
                .addNumber(static_cast<unsigned long long>(error))
                .write();
        }
    }
    CrashLogLine("WARN ").add("Appeared An unknown exception occurred.").write();
}
