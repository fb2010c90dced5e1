#include "ConsoleOutput.h"

#include <QByteArray>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

// The sanitizers' runtime, where the build has one: called before it ends the process.
extern "C" void __sanitizer_set_death_callback(void (*callback)()) __attribute__((weak));

namespace {
const char *const kOwnDescriptionPath = "/proc/self/fd/2";
const char *const kRelayThreadName = "GlimoraStderr";
// A line of another writer that has not ended by then is passed on as it is.
constexpr std::size_t kRelayLineBytes = 4096;
// Another writer's line in pieces (a prefix, then the message) is passed on whole when its rest
// comes within this time.
constexpr int kRelayRestMs = 50;

enum class Kind {
    Polled,         // standard error itself, asked before each write whether it takes bytes
    OwnDescription, // a non-blocking description of our own on the same pipe or terminal
    Socket,         // standard error itself, sent to without waiting
};

// Chosen by setUp() before any thread starts. Until then (and where the logging runs without
// the program, in tests) standard error is written polled, as whatever it is at the time.
Kind gKind = Kind::Polled;
int gFd = STDERR_FILENO;
// Read without the lock by the crash handler.
std::atomic<bool> gGone{false};

// The user's standard error, kept for the programs started from here; -1 while descriptor 2 is
// still that.
int gOriginal = -1;
// What every other writer of descriptor 2 (the libraries, the sanitizers' runtime) writes to,
// read without waiting; -1 when they write to standard error itself.
int gRelayRead = -1;

std::mutex gMutex;
bool gCut = false; // guarded by gMutex: the last line went out in part
quint64 gDropped = 0;

// Nothing to do: the write that caused it fails with EPIPE, which ends the console output.
extern "C" void onBrokenPipe(int) {}

// What standard error takes of text now: the bytes written, 0 when it takes nothing without
// waiting, -1 when it is gone (the reader closed its end, the terminal hung up).
ssize_t writeNow(const char *text, size_t size) {
    for (;;) {
        ssize_t written = 0;
        if (gKind == Kind::Socket) {
            written = ::send(gFd, text, size, MSG_DONTWAIT | MSG_NOSIGNAL);
        } else {
            if (gKind == Kind::Polled) {
                // A pipe that is ready takes at least this much without waiting.
                size = std::min<size_t>(size, PIPE_BUF);
                pollfd ready{gFd, POLLOUT, 0};
                const int count = ::poll(&ready, 1, 0);
                if (count < 0 && errno == EINTR) {
                    continue;
                }
                // An error or a hang-up shows in the write that follows.
                if (count <= 0 || ready.revents == 0) {
                    return 0;
                }
            }
            written = ::write(gFd, text, size);
        }
        if (written >= 0) {
            return written;
        }
        if (errno == EINTR) {
            continue;
        }
        return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
    }
}

enum class Sent { Whole, Nothing, Part, Gone };

// A job put in the background of its terminal is stopped by SIGTTOU when it writes there while
// the terminal has `stty tostop` set, and every strip would freeze with it. Such a terminal gets
// nothing while another job holds it; without `tostop` a background job's lines go out as a
// foreground job's do. SIGTTOU stays blocked while this thread writes, so a job sent to the
// background between the question and the write lets one line through rather than being
// stopped. Async-signal-safe, like everything the crash handler calls.
class TerminalTurn {
public:
    TerminalTurn() {
        sigset_t blocked;
        sigemptyset(&blocked);
        sigaddset(&blocked, SIGTTOU);
        pthread_sigmask(SIG_BLOCK, &blocked, &m_previous);
    }
    ~TerminalTurn() { pthread_sigmask(SIG_SETMASK, &m_previous, nullptr); }
    TerminalTurn(const TerminalTurn &) = delete;
    TerminalTurn &operator=(const TerminalTurn &) = delete;

    // False only where the write would stop us: our controlling terminal, set to `tostop`,
    // while another process group holds it. Anything else (a pipe, a file, a terminal that is
    // not ours to control) is no job's to take.
    static bool ours() {
        const pid_t foreground = ::tcgetpgrp(gFd);
        if (foreground < 0 || foreground == ::getpgrp()) {
            return true;
        }
        termios modes{};
        return ::tcgetattr(gFd, &modes) == 0 && (modes.c_lflag & TOSTOP) == 0;
    }

private:
    sigset_t m_previous;
};

Sent writeAll(const char *text, size_t size) {
    const TerminalTurn turn;
    if (!TerminalTurn::ours()) {
        return Sent::Nothing;
    }
    size_t done = 0;
    while (done < size) {
        const ssize_t written = writeNow(text + done, size - done);
        if (written < 0) {
            return Sent::Gone;
        }
        if (written == 0) {
            return done == 0 ? Sent::Nothing : Sent::Part;
        }
        done += static_cast<size_t>(written);
    }
    return Sent::Whole;
}

// What the other writers have written so far, passed on without waiting; what standard error
// cannot take now is dropped. Async-signal-safe: a crash or the sanitizers' end passes on the
// lines that went before it.
void passOnWritten() {
    if (gRelayRead < 0 || gGone) {
        return;
    }
    char buffer[kRelayLineBytes];
    ssize_t count = 0;
    while ((count = ::read(gRelayRead, buffer, sizeof buffer)) > 0 &&
           writeAll(buffer, static_cast<size_t>(count)) != Sent::Gone) {
    }
}

extern "C" void passOnWrittenAtEnd() {
    passOnWritten();
}

// A child of a fork goes on to execve a program of the user's, which gets the user's standard
// error: the relay ends with this process, and a program that outlives it would find its
// standard error broken.
extern "C" void giveChildTheOriginal() {
    ::dup2(gOriginal, STDERR_FILENO);
}

// Passes the other writers' lines on as the program's own are written: whole, now or never.
extern "C" void *relayLoop(void *) {
    ::pthread_setname_np(::pthread_self(), kRelayThreadName);
    char line[kRelayLineBytes];
    std::size_t held = 0;
    for (;;) {
        pollfd readable{gRelayRead, POLLIN, 0};
        const int ready = ::poll(&readable, 1, held > 0 ? kRelayRestMs : -1);
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        if (ready == 0) {
            ConsoleOutput::writeLine(line, held);
            held = 0;
            continue;
        }
        const ssize_t count = ::read(gRelayRead, line + held, sizeof line - held);
        if (count < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        if (count <= 0) {
            break;
        }
        held += static_cast<std::size_t>(count);
        std::size_t start = 0;
        for (std::size_t i = 0; i < held; ++i) {
            if (line[i] == '\n') {
                ConsoleOutput::writeLine(line + start, i + 1 - start);
                start = i + 1;
            }
        }
        if (start == 0 && held == sizeof line) {
            ConsoleOutput::writeLine(line, held);
            start = held;
        }
        std::copy(line + start, line + held, line);
        held -= start;
    }
    return nullptr;
}

// Descriptor 2 becomes a pipe this process reads itself: a library writes there as it always
// did and is never held, and its lines reach standard error as the program's own do. Only a
// holder that can stall (a pipe, a terminal, a socket) needs it; the user's description is kept
// for the programs started from here.
void relayOtherWriters() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        return;
    }
    gOriginal = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (gOriginal < 0 || ::fcntl(ends[0], F_SETFL, O_NONBLOCK) != 0 ||
        ::dup2(ends[1], STDERR_FILENO) < 0) {
        for (int fd : {ends[0], ends[1], gOriginal}) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
        gOriginal = -1;
        return;
    }
    ::close(ends[1]);
    gRelayRead = ends[0];
    if (gFd == STDERR_FILENO) {
        gFd = gOriginal;
    }
    ::pthread_atfork(nullptr, nullptr, &giveChildTheOriginal);
    pthread_t thread;
    if (::pthread_create(&thread, nullptr, &relayLoop, nullptr) == 0) {
        ::pthread_detach(thread);
    }
    std::atexit(&passOnWrittenAtEnd);
    if (__sanitizer_set_death_callback != nullptr) {
        __sanitizer_set_death_callback(&passOnWrittenAtEnd);
    }
}
} // namespace

void ConsoleOutput::setUp() {
    // Caught rather than ignored: an ignored signal stays ignored in the programs started from
    // here (the crash reporter, the installer), a caught one is back at its default after exec.
    struct sigaction action {};
    action.sa_handler = onBrokenPipe;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGPIPE, &action, nullptr);

    struct stat status {};
    bool canStall = false;
    if (::fstat(STDERR_FILENO, &status) != 0) {
        // Started without one: descriptor 2 may later be a file of ours.
        gGone = true;
    } else if (S_ISSOCK(status.st_mode)) {
        gKind = Kind::Socket;
        canStall = true;
    } else if (S_ISFIFO(status.st_mode) || ::isatty(STDERR_FILENO)) {
        canStall = true;
        // O_NONBLOCK on standard error itself would change it for every process that shares
        // it (the shell, the launcher); a description of our own on the same pipe or terminal
        // is ours alone. Without one (a reader gone already, no /proc) the writes are polled.
        const int own = ::open(kOwnDescriptionPath, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (own >= 0) {
            gFd = own;
            gKind = Kind::OwnDescription;
        }
    }
    if (canStall) {
        relayOtherWriters();
    }
    qInstallMessageHandler(&ConsoleOutput::messageHandler);
}

ConsoleOutput::Outcome ConsoleOutput::writeLine(const char *text, std::size_t size) {
    std::lock_guard<std::mutex> lock(gMutex);
    if (gGone) {
        return Outcome::Silent;
    }
    Sent sent = Sent::Whole;
    // A line cut short is ended first, so that the next one is a line of its own.
    if (gCut) {
        sent = writeAll("\n", 1);
        gCut = sent != Sent::Whole;
    }
    if (sent == Sent::Whole) {
        sent = writeAll(text, size);
    }
    switch (sent) {
    case Sent::Whole:
        return Outcome::Written;
    case Sent::Gone:
        gGone = true;
        return Outcome::Closed;
    case Sent::Part:
        gCut = true;
        break;
    case Sent::Nothing:
        break;
    }
    ++gDropped;
    return Outcome::Dropped;
}

int ConsoleOutput::originalDescriptor() {
    return gOriginal >= 0 ? gOriginal : STDERR_FILENO;
}

quint64 ConsoleOutput::takeDroppedLines() {
    std::lock_guard<std::mutex> lock(gMutex);
    const quint64 dropped = gDropped;
    gDropped = 0;
    return dropped;
}

void ConsoleOutput::writeFromSignalHandler(const char *text, std::size_t size) {
    passOnWritten();
    if (!gGone) {
        writeAll(text, size);
    }
}

void ConsoleOutput::messageHandler(QtMsgType type, const QMessageLogContext &context,
                                   const QString &message) {
    const QByteArray line = (qFormatLogMessage(type, context, message) + '\n').toLocal8Bit();
    writeLine(line.constData(), static_cast<std::size_t>(line.size()));
}
