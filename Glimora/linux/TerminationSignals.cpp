/*
 * Turns termination signals into a normal quit by way of a pipe. The handler writes the signal's
 * number as one byte; a socket notifier on the read end has onSignal drain the pipe and call
 * quit() from the event loop. Pipe, request count and loop flag are shared by the whole process,
 * and the destructor resets all three.
 */
#include "TerminationSignals.h"

#include <QCoreApplication>
#include <QDebug>
#include <QSocketNotifier>
#include <QTimer>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {
constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
int gPipe[2] = {-1, -1};
// Requests received; the event loop has taken them over once it runs.
std::atomic<int> gRequests{0};
std::atomic<bool> gLoopRuns{false};

extern "C" void onTerminationSignal(int signo) {
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(signo);
    [[maybe_unused]] ssize_t written = ::write(gPipe[1], &byte, 1);
    // The first request finds a count of 0 and only leaves its byte. A second one before the loop
    // runs finds 1, restores the default action and raises the signal again.
    if (gRequests.fetch_add(1) > 0 && !gLoopRuns) {
        ::signal(signo, SIG_DFL);
        ::raise(signo);
    }
    errno = savedErrno;
}

bool catchSignals() {
    // An open pipe means the handlers are in place, so the constructor keeps what catchDuringStart
    // set up, waiting bytes included.
    if (gPipe[0] >= 0) {
        return true;
    }
    // Non-blocking at both ends: a full pipe cannot stall the handler, and the read loop in
    // onSignal ends once the pipe is empty.
    if (::pipe2(gPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        gPipe[0] = gPipe[1] = -1;
        return false;
    }
    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signo : kSignals) {
        sigaction(signo, &action, nullptr);
    }
    return true;
}
} // namespace

void TerminationSignals::catchDuringStart() {
    catchSignals();
}

bool TerminationSignals::requested() {
    return gRequests > 0;
}

TerminationSignals::TerminationSignals(QObject *parent)
    : QObject(parent) {
    if (!catchSignals()) {
        qWarning() << "[TerminationSignals]: Failed to create the signal pipe:" << strerror(errno);
        return;
    }
    // A request that came before is in the pipe, and read in the loop's first round.
    QTimer::singleShot(0, this, [] { gLoopRuns = true; });
    m_notifier = new QSocketNotifier(gPipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &TerminationSignals::onSignal);
}

TerminationSignals::~TerminationSignals() {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    // The default actions come back before the pipe is closed, so no later signal makes the
    // handler write to a closed descriptor.
    for (int signo : kSignals) {
        sigaction(signo, &action, nullptr);
    }
    delete m_notifier;
    m_notifier = nullptr;
    for (int &fd : gPipe) {
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
    }
    gLoopRuns = false;
    gRequests = 0;
}

void TerminationSignals::onSignal() {
    unsigned char byte = 0;
    while (::read(gPipe[0], &byte, 1) == 1) {
        qInfo() << "[TerminationSignals]: Received signal" << int(byte) << ", quitting";
    }
    QCoreApplication::quit();
}
