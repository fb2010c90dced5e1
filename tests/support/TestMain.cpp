#include "BusChecks.h"
#include "ConfigurationManager.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QLockFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace {
constexpr int kPendingWorkRounds = 3;
// Where Qt's serial port puts the lock file of a port (LCK.. and the port's path with '_' for '/').
constexpr const char *kSerialLockFolders[] = {"/run/lock", "/var/lock"};

// A test's serial ports are links in its temporary folders, named after the test program, and
// the program holding a port has a lock file named after the link. A program the test killed
// leaves that file behind, and no later program opens the same name to find it stale, so such
// files would pile up run after run: those of this program's folders whose owner has ended are
// removed as it ends. A lock whose owner still runs (another instance of this test program's)
// stays.
void removeStaleSerialLocks() {
    const QString pattern = QStringLiteral("LCK..") +
                            QString(QDir::tempPath()).replace(QLatin1Char('/'), QLatin1Char('_')) +
                            QLatin1Char('_') + QCoreApplication::applicationName() +
                            QStringLiteral("-*");
    for (const char *folder : kSerialLockFolders) {
        const QDir dir(QString::fromLatin1(folder));
        for (const QString &name : dir.entryList({pattern}, QDir::Files | QDir::System)) {
            QLockFile lock(dir.filePath(name));
            // Stale only by its owner's end, never by its age.
            lock.setStaleLockTime(0);
            if (lock.tryLock(0)) {
                lock.unlock();
            }
        }
    }
}

// The bus library's line for a call it refuses as malformed: "arguments to <function>() were
// incorrect, assertion ... failed in file ...".
const char *const kRefusalStart = "arguments to ";
const char *const kRefusalEnd = " were incorrect";
// Qt's own bus thread makes this one on a connection that has lost its bus (see BusChecks): a
// bus a test stops under a running program is no fault of the program's.
const char *const kQtsLostConnectionRefusal =
    "arguments to dbus_pending_call_block() were incorrect";
// A program a test started may hold the other end of standard error still: once the tests have
// ended, the reading ends when nothing more has come for this long.
constexpr int kEndLookMs = 50;

// The bus library's checks do not end a test program (see main), so its refusal of a malformed
// call would pass unseen: everything written to the program's standard error (also by the real
// program run with it passed through) is read here on its way out, and each refusal fails the run,
// naming the test that ran.
class BusRefusals : public ::testing::EmptyTestEventListener {
public:
    bool watch() {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) {
            return false;
        }
        m_read = ends[0];
        m_original = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
        if (m_original < 0 || ::dup2(ends[1], STDERR_FILENO) < 0) {
            ::close(ends[0]);
            ::close(ends[1]);
            return false;
        }
        ::close(ends[1]);
        m_reader = std::thread([this] { pass(); });
        return true;
    }

    // Standard error is the test program's own again; what was written before is read to its end.
    // The refusals seen, each with its test.
    std::string end() {
        if (m_original >= 0) {
            ::dup2(m_original, STDERR_FILENO);
            // The real program's run by a test may hold the other end still: nothing more is waited
            // for.
            ::fcntl(m_read, F_SETFL, O_NONBLOCK);
            m_ended = true;
            m_reader.join();
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_seen;
    }

    void OnTestStart(const ::testing::TestInfo &test) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_test = std::string(test.test_suite_name()) + "." + test.name();
    }

private:
    void pass() {
        std::string line;
        char buffer[4096];
        for (;;) {
            pollfd readable{m_read, POLLIN, 0};
            const int ready = ::poll(&readable, 1, kEndLookMs);
            if (ready < 0 && errno == EINTR) {
                continue;
            }
            if (ready == 0 && !m_ended) {
                continue;
            }
            const ssize_t count = ready > 0 ? ::read(m_read, buffer, sizeof buffer) : 0;
            if (count <= 0) {
                break;
            }
            for (ssize_t done = 0; done < count;) {
                const ssize_t written = ::write(m_original, buffer + done, size_t(count - done));
                if (written <= 0 && errno != EINTR) {
                    break;
                }
                done += written > 0 ? written : 0;
            }
            line.append(buffer, size_t(count));
            for (size_t end = line.find('\n'); end != std::string::npos; end = line.find('\n')) {
                look(line.substr(0, end));
                line.erase(0, end + 1);
            }
        }
        look(line);
    }

    void look(const std::string &line) {
        const size_t start = line.find(kRefusalStart);
        if (start != std::string::npos && line.find(kRefusalEnd, start) != std::string::npos &&
            line.find(kQtsLostConnectionRefusal) == std::string::npos) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_seen +=
                (m_test.empty() ? std::string("before the tests") : m_test) + ": " + line + "\n";
        }
    }

    int m_read = -1;
    int m_original = -1;
    std::atomic<bool> m_ended{false};
    std::thread m_reader;
    std::mutex m_mutex;
    std::string m_test;
    std::string m_seen;
};
} // namespace

// Every test program gets a Qt application and a configuration folder of its own, so test
// programs can run side by side without seeing each other's settings.
int main(int argc, char **argv) {
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // As in the program, which draws nothing with OpenGL: a machine with a GL driver would
    // otherwise load it into every test program, and the leak checker finds what the driver
    // keeps after it was unloaded at the exit.
    if (!qEnvironmentVariableIsSet("QT_XCB_GL_INTEGRATION")) {
        qputenv("QT_XCB_GL_INTEGRATION", "none");
    }
    // As in the program: Qt's bus thread, closing a connection as a test program ends, would
    // otherwise let the bus library abort a program whose tests all passed.
    BusChecks::keepNonFatal();
    QTemporaryDir configDir;
    ConfigurationManager::setConfigPath(configDir.path() + QStringLiteral("/config"));
    // The per-user runtime folder holds the single-instance lock and socket: each test program
    // gets its own, so programs running side by side do not answer each other.
    QTemporaryDir runtimeDir;
    QFile::setPermissions(runtimeDir.path(),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", runtimeDir.path().toLocal8Bit());
    auto *refusals = new BusRefusals;
    const bool watched = refusals->watch();
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    if (watched) {
        // The listeners' list owns it.
        ::testing::UnitTest::GetInstance()->listeners().Append(refusals);
    }
    int result = RUN_ALL_TESTS();
    // What the last tests handed to deleteLater, or queued to this thread as they ended, no
    // event loop carries out any more: done here, as the program does at its end, so that the
    // leak checker sees only what really leaks.
    for (int round = 0; round < kPendingWorkRounds; ++round) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    removeStaleSerialLocks();
    const std::string refused = watched ? refusals->end() : std::string();
    if (!refused.empty()) {
        std::fprintf(stderr, "The bus library refused malformed calls:\n%s", refused.c_str());
        result = 1;
    }
    if (!watched) {
        delete refusals;
    }
    return result;
}
