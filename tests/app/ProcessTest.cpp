#include "AudioTestSupport.h"
#include "DesktopWindows.h"
#include "FakeSerialDevice.h"
#include "GlimoraProcess.h"
#include "ScopedUmask.h"
#include "TestSupport.h"
#include "X11DesktopClient.h"
#include "XKeyboardClient.h"
#include "XServerProcess.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <functional>
#include <grp.h>
#include <memory>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// Runs the real program under a private home, so its settings, logs and lock are the test's own.
class ProgramProcess : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_home.isValid());
        m_env = TestSupport::privateHomeEnvironment(m_home.path());
        // No controllers from this machine.
        m_env.insert("GLIMORA_SERIAL_PORTS", "");
    }
    void TearDown() override {
        for (auto &p : m_processes) {
            GlimoraProcess::end(*p);
        }
    }

    // wrapper: a program (and its arguments) that runs the program, such as setpriv.
    QProcess *start(const QStringList &args = {}, const QStringList &wrapper = {}) {
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(m_env);
        const QString program = TestSupport::binDir() + "/Glimora";
        process->setProgram(wrapper.isEmpty() ? program : wrapper.first());
        process->setArguments(wrapper.isEmpty() ? args
                                                : wrapper.mid(1) + QStringList{program} + args);
        process->start();
        EXPECT_TRUE(process->waitForStarted(TestSupport::kWaitMs));
        m_processes.push_back(std::move(process));
        return m_processes.back().get();
    }

    // A terminal without a display has none of the variables that lead Qt to one.
    void setDisplay(bool display) {
        for (const char *variable : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
            const QString value = qEnvironmentVariable(variable);
            if (display && !value.isEmpty()) {
                m_env.insert(variable, value);
            } else {
                m_env.remove(variable);
            }
        }
    }

    // Runs the check on the desktop and from a plain terminal without a display.
    void onDesktopAndTerminal(const std::function<void()> &check) {
        for (bool display : {true, false}) {
            SCOPED_TRACE(display ? "on the desktop" : "without a display");
            setDisplay(display);
            check();
        }
    }

    QString configFolder() const { return m_home.path() + "/config/Glimora"; }
    QString socketPath() const { return m_home.path() + "/runtime/GlimoraSingleApp.socket"; }
    QString lockPath() const { return m_home.path() + "/runtime/GlimoraSingleApp.lock"; }
    QStringList logFiles() const {
        return QDir(configFolder() + "/logs").entryList({"*.log"}, QDir::Files);
    }

    // The instance is up once it listens for wake-ups.
    bool waitUntilRunning(QProcess *process) {
        return TestSupport::waitUntil([&] {
                   return QFile::exists(socketPath()) || process->state() == QProcess::NotRunning;
               }) &&
               process->state() == QProcess::Running;
    }

    // What the running process has mapped, one line per mapping.
    static QByteArray mapsOf(QProcess *process) {
        QFile maps(QString("/proc/%1/maps").arg(process->processId()));
        return maps.open(QIODevice::ReadOnly) ? maps.readAll() : QByteArray();
    }

    bool terminate(QProcess *process) {
        GlimoraProcess::sendSignal(*process, SIGTERM);
        return process->waitForFinished(TestSupport::kWaitMs);
    }

    // The WARN and ERROR lines of the application logger, without their times.
    static QStringList problems(const QString &log) {
        QStringList result;
        for (const QString &line : log.split('\n')) {
            for (const char *level : {" WARN  app - ", " ERROR app - "}) {
                const int at = line.indexOf(QLatin1String(level));
                if (at >= 0) {
                    result.append(line.mid(at));
                }
            }
        }
        return result;
    }

    // A strip of a model with a known LED count on a pseudo-terminal, named to the program, and
    // bound by its controller file to the left half of the screen: it follows the screen from
    // the start, with no dialog waiting.
    std::unique_ptr<FakeSerialDevice> screenSyncStrip(const char *serialHex) {
        auto device = std::make_unique<FakeSerialDevice>(FakeSerialDevice::Script::Right, "GM6120",
                                                         QByteArray::fromHex(serialHex));
        EXPECT_TRUE(device->open(m_home.path() + "/ttyStrip"));
        m_env.insert("GLIMORA_SERIAL_PORTS", device->portName());
        writeText(configFolder() + "/controllers/GM6120_" + serialHex + ".json",
                  R"({"nbLeds": 120, "lines": [20, 40, 20, 40],
                      "workMode": "com.glimora.screenSync",
                      "subMode": "com.glimora.screenSync.leftHalfScreen"})");
        return device;
    }

    // A frame whose every LED is off.
    static bool isDark(const QByteArray &frame) {
        return frame.size() > 6 &&
               std::all_of(frame.begin() + 6, frame.end(), [](char byte) { return byte == 0; });
    }

    // Waits until the strip's last frame lights something.
    static bool waitUntilLit(const FakeSerialDevice &device) {
        return TestSupport::waitUntil([&] {
            const auto frames = device.frames();
            return !frames.isEmpty() && !isDark(frames.last().bytes);
        });
    }

    // The last frame the strip got is a whole one (120 LEDs unless told), all black.
    static void expectLastFrameBlack(const FakeSerialDevice &device, int leds = 120) {
        // The device reads at the wire's pace: the black frame may still be on the line when
        // the program has gone.
        TestSupport::waitUntil([&] {
            const auto frames = device.frames();
            return !frames.isEmpty() && isDark(frames.last().bytes);
        });
        const auto frames = device.frames();
        ASSERT_FALSE(frames.isEmpty());
        EXPECT_EQ(frames.last().bytes.size(), 6 + 3 * leds);
        EXPECT_TRUE(isDark(frames.last().bytes)) << frames.last().bytes.toHex().left(60).data();
    }

    // A file that is not there fails the test: an empty object would pass for one that says
    // nothing.
    QJsonObject readJson(const QString &path) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            ADD_FAILURE() << "cannot read " << path.toStdString();
            return QJsonObject();
        }
        return QJsonDocument::fromJson(file.readAll()).object();
    }
    void writeText(const QString &path, const QByteArray &text) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
    }

    QTemporaryDir m_home;
    QProcessEnvironment m_env;
    std::vector<std::unique_ptr<QProcess>> m_processes;
};

// What a failed test says of the program: while it runs, where each of its threads waits (the
// one thing that names a wait gdb cannot attach to) and their backtraces, and its log; once it
// has ended, how.
TEST_F(ProgramProcess, AReportSaysWhereTheProgramsThreadsWaitOrHowItEnded) {
    QProcess *p = start();
    ASSERT_TRUE(waitUntilRunning(p));
    const QString running = GlimoraProcess::report(*p);
    EXPECT_TRUE(running.contains(QString("still running as %1").arg(p->processId())))
        << running.toStdString();
    // The main thread carries the program's name.
    EXPECT_TRUE(
        running.contains(QRegularExpression(R"(thread \d+ Glimora: [A-Z] \(.+\), waits in )")))
        << running.toStdString();
    EXPECT_TRUE(running.contains("last lines of " + configFolder() + "/logs/"))
        << running.toStdString();

    GlimoraProcess::sendSignal(*p, SIGKILL);
    ASSERT_TRUE(p->waitForFinished(TestSupport::kWaitMs));
    const QString ended = GlimoraProcess::report(*p);
    EXPECT_TRUE(ended.contains("ended by signal 9")) << ended.toStdString();
    EXPECT_FALSE(ended.contains("still running")) << ended.toStdString();

    // A crash is told by its dump, which the test's home takes with it: the signal, the thread
    // and the functions on that thread's stack, with their source lines. Which functions depends
    // on where the main thread was when the signal came (in a deep call, main itself is out of
    // the summary's reach).
    QProcess *crashing = start();
    ASSERT_TRUE(waitUntilRunning(crashing));
    // Sent before the crash handler is armed, the signal would end the program without a dump:
    // the kernel names the signals a process catches.
    const auto catchesAbort = [&] {
        QFile status(QString("/proc/%1/status").arg(crashing->processId()));
        if (!status.open(QIODevice::ReadOnly)) {
            return false;
        }
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith("SigCgt:")) {
                return (line.mid(7).trimmed().toULongLong(nullptr, 16) >> (SIGABRT - 1) & 1) != 0;
            }
        }
        return false;
    };
    ASSERT_TRUE(TestSupport::waitUntil(catchesAbort)) << "the crash handler was never armed";
    // To the main thread: a signal sent to the process may be taken by any of its threads.
    const auto pid = static_cast<pid_t>(crashing->processId());
    ASSERT_EQ(::syscall(SYS_tgkill, pid, pid, SIGABRT), 0);
    ASSERT_TRUE(crashing->waitForFinished(TestSupport::kWaitMs));
    const QString crashed = GlimoraProcess::report(*crashing);
    EXPECT_TRUE(crashed.contains("ended by signal 6")) << crashed.toStdString();
    EXPECT_TRUE(crashed.contains(
        QRegularExpression(QString(R"(\.dmp \(\d+ bytes\).*\n    signal 6 in thread %1; on its )"
                                   R"(stack:\n(      .*\n)*      \S.* \([^ ()]+\.\w+:\d+)")
                               .arg(pid))))
        << crashed.toStdString();
    // What the program said on its standard error, which the test kept unread, comes with it: a
    // library that aborts says why only there.
    EXPECT_TRUE(crashed.contains(QRegularExpression(
        R"(last lines of its standard error:\n(.*\n)*.*\[HomeFolder\]: The settings live in )")))
        << crashed.toStdString();
}

// A session bus that takes connections and never says a word, as a stopped or hung daemon does;
// it counts who came.
class SilentBus {
public:
    explicit SilentBus(const QString &path)
        : m_path(path) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray name = QFile::encodeName(path);
        if (name.size() >= int(sizeof(address.sun_path))) {
            return;
        }
        std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
        m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (m_fd >= 0 &&
            (::bind(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
             ::listen(m_fd, 64) != 0)) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~SilentBus() {
        for (int fd : m_taken) {
            ::close(fd);
        }
        if (m_fd >= 0) {
            ::close(m_fd);
            QFile::remove(m_path);
        }
    }
    SilentBus(const SilentBus &) = delete;
    SilentBus &operator=(const SilentBus &) = delete;

    bool isListening() const { return m_fd >= 0; }
    QString address() const { return "unix:path=" + m_path; }
    // Everyone who connected so far; they are kept waiting.
    int connections() {
        for (int fd = 0; (fd = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
            m_taken.push_back(fd);
        }
        return int(m_taken.size());
    }

private:
    QString m_path;
    int m_fd = -1;
    std::vector<int> m_taken;
};

// A session bus that accepts the user's first line of the authentication and then says nothing
// more, as a daemon that stops in the middle of it does.
class StallingBus {
public:
    explicit StallingBus(const QString &path)
        : m_path(path) {
        QObject::connect(&m_server, &QLocalServer::newConnection, [this] {
            while (QLocalSocket *client = m_server.nextPendingConnection()) {
                QObject::connect(client, &QLocalSocket::readyRead, client, [client] {
                    // Answered once, the first line: a client that goes on waits for ever.
                    if (client->property("accepted").toBool() || !client->canReadLine()) {
                        return;
                    }
                    client->setProperty("accepted", true);
                    client->write("OK 0123456789abcdef0123456789abcdef\r\n");
                });
            }
        });
        m_server.listen(path);
    }
    ~StallingBus() {
        m_server.close();
        QFile::remove(m_path);
    }
    StallingBus(const StallingBus &) = delete;
    StallingBus &operator=(const StallingBus &) = delete;

    bool isListening() const { return m_server.isListening(); }
    QString address() const { return "unix:path=" + m_path; }

private:
    QString m_path;
    QLocalServer m_server;
};

// A real session bus of the test's own, answering.
class AnsweringBus {
public:
    explicit AnsweringBus(const QString &path)
        : m_path(path) {
        // It prints its address once it listens; the socket file exists a moment before.
        m_daemon.start("dbus-daemon", {"--session", "--nofork", "--nopidfile", "--print-address=1",
                                       "--address=unix:path=" + path});
    }
    ~AnsweringBus() {
        if (m_stopped) {
            GlimoraProcess::sendSignal(m_daemon, SIGCONT);
        }
        m_daemon.terminate();
        m_daemon.waitForFinished(TestSupport::kWaitMs);
        QFile::remove(m_path);
    }
    bool waitUntilListening() {
        return m_daemon.waitForStarted(TestSupport::kWaitMs) &&
               TestSupport::waitUntil([&] { return m_daemon.canReadLine(); });
    }
    // Stopped, it takes connections and answers none.
    void stop() {
        GlimoraProcess::sendSignal(m_daemon, SIGSTOP);
        m_stopped = true;
    }
    QString address() const { return "unix:path=" + m_path; }
    // The process ids of the bus's clients.
    QList<qint64> clients() const {
        QList<qint64> pids;
        const auto call = [&](const QStringList &arguments) {
            QProcess send;
            send.start("dbus-send",
                       QStringList{"--bus=" + address(), "--print-reply",
                                   "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus"} +
                           arguments);
            send.waitForFinished(TestSupport::kWaitMs);
            return QString::fromLocal8Bit(send.readAllStandardOutput());
        };
        const QString names = call({"org.freedesktop.DBus.ListNames"});
        QRegularExpressionMatchIterator unique =
            QRegularExpression(R"re("(:\d+\.\d+)")re").globalMatch(names);
        while (unique.hasNext()) {
            const QString reply = call({"org.freedesktop.DBus.GetConnectionUnixProcessID",
                                        "string:" + unique.next().captured(1)});
            const QRegularExpressionMatch pid = QRegularExpression(R"(uint32 (\d+))").match(reply);
            if (pid.hasMatch()) {
                pids.append(pid.captured(1).toLongLong());
            }
        }
        return pids;
    }

private:
    QString m_path;
    QProcess m_daemon;
    bool m_stopped = false;
};

// Qt's first connection to the session bus, made while the window is built and before any strip
// is lit, has no time limit. A bus that takes connections and never answers (a stopped or hung
// daemon) must not keep the strips dark, wherever the bus library would find it: the addresses
// of DBUS_SESSION_BUS_ADDRESS in order (past one nobody listens at), or the runtime folder's bus
// when the variable is not set. The program leaves out only the silent one, says so in its log,
// and runs and ends as with any bus; a bus that answers after a silent one is the one it uses.
TEST_F(ProgramProcess, ASessionBusThatNeverAnswersDoesNotKeepTheStripsDark) {
    struct Case {
        const char *name;
        const char *serialHex;
        // %answering, %stopped (a real bus, stopped), %silent, %stalling, %nobody; null: not set
        const char *variable;
        const char *leftOut; // the addresses the log names as silent; null: none
        const char *used;    // the bus the program then uses; null: none
        // XDG_CURRENT_DESKTOP: on GNOME-like desktops Qt takes the GTK platform theme, whose
        // accessibility bridge connects to the bus while the application object is built
        const char *desktop = nullptr;
    };
    const Case cases[] = {
        {"a bus that answers", "6120AB01", "%answering", nullptr, "%answering"},
        {"a stopped bus", "6120AB02", "%stopped", "%stopped", nullptr},
        {"no address and a silent bus in the runtime folder", "6120AB03", nullptr, "%runtime",
         nullptr},
        {"nobody at the first address, a silent second", "6120AB04", "%nobody;%silent", "%silent",
         nullptr},
        {"a silent first address, a bus that answers second", "6120AB05", "%silent;%answering",
         "%silent", "%answering"},
        {"a stopped bus on a GNOME desktop", "6120AB06", "%stopped", "%stopped", nullptr, "GNOME"},
        {"a bus that stops in the middle of the authentication", "6120AB07", "%stalling",
         "%stalling", nullptr},
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.name);
        AnsweringBus answering(m_home.path() + "/bus");
        AnsweringBus stopped(m_home.path() + "/stoppedBus");
        ASSERT_TRUE(answering.waitUntilListening()) << "the bus never listened";
        ASSERT_TRUE(stopped.waitUntilListening()) << "the bus never listened";
        stopped.stop();
        SilentBus silent(m_home.path() + "/silentBus");
        SilentBus runtime(m_home.path() + "/runtime/bus");
        StallingBus stalling(m_home.path() + "/stallingBus");
        ASSERT_TRUE(silent.isListening() && runtime.isListening() && stalling.isListening());
        const auto fill = [&](QString text) {
            return text.replace("%answering", answering.address())
                .replace("%stalling", stalling.address())
                .replace("%stopped", stopped.address())
                .replace("%silent", silent.address())
                .replace("%runtime", runtime.address())
                .replace("%nobody", "unix:path=" + m_home.path() + "/nobody");
        };
        if (test.desktop) {
            m_env.insert("XDG_CURRENT_DESKTOP", test.desktop);
        } else {
            m_env.remove("XDG_CURRENT_DESKTOP");
        }
        if (test.variable) {
            m_env.insert("DBUS_SESSION_BUS_ADDRESS", fill(test.variable));
        } else {
            m_env.remove("DBUS_SESSION_BUS_ADDRESS");
        }

        const auto device = screenSyncStrip(test.serialHex);
        // With its window shown, whose building connects to the bus.
        QProcess *p = start();
        EXPECT_TRUE(TestSupport::waitUntil([&] { return device->frames().size() > 5; }))
            << "the strip never followed the screen";
        if (test.used) {
            EXPECT_TRUE(TestSupport::waitUntil([&] {
                return answering.clients().contains(p->processId());
            })) << "the program ("
                << p->processId()
                << ") is not a client of the bus that answers; its clients: " << [&] {
                       QStringList pids;
                       for (const qint64 pid : answering.clients()) {
                           pids << QString::number(pid);
                       }
                       return pids.join(", ").toStdString();
                   }();
        }
        EXPECT_TRUE(terminate(p));
        EXPECT_EQ(p->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p->exitCode(), 0);
        expectLastFrameBlack(*device);
        const QString err = QString::fromLocal8Bit(p->readAllStandardError());
        if (test.leftOut) {
            const QString said =
                "[SessionBus]: The session bus at " + fill(test.leftOut) +
                " did not answer within 5000 ms; this run " +
                (test.used ? "uses the one at " + fill(test.used) : QString("goes without it"));
            EXPECT_TRUE(err.contains(said)) << said.toStdString() << "\n" << err.toStdString();
        } else {
            EXPECT_FALSE(err.contains("[SessionBus]")) << err.toStdString();
        }
    }
}

// Whether SIGTERM waits to be taken by the process.
bool termPending(QProcess *process) {
    QFile status(QString("/proc/%1/status").arg(process->processId()));
    if (!status.open(QIODevice::ReadOnly)) {
        return false;
    }
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("ShdPnd:") || line.startsWith("SigPnd:")) {
            const qulonglong mask = line.mid(7).trimmed().toULongLong(nullptr, 16);
            if (mask & (1ULL << (SIGTERM - 1))) {
                return true;
            }
        }
    }
    return false;
}

// A termination request while the start waits on a silent bus ends the program as one after it
// does: status 0, nothing lit. A second request while the start is still held ends the process
// at once, as the signal's default does.
TEST_F(ProgramProcess, ATerminationRequestDuringTheStartEndsTheProgram) {
    const struct {
        const char *name;
        int requests;
        QProcess::ExitStatus status;
        int code;
    } cases[] = {{"one request", 1, QProcess::NormalExit, 0},
                 {"a second request", 2, QProcess::CrashExit, SIGTERM}};
    int run = 0;
    for (const auto &test : cases) {
        SCOPED_TRACE(test.name);
        SilentBus silent(m_home.path() + "/silentBus");
        ASSERT_TRUE(silent.isListening());
        m_env.insert("DBUS_SESSION_BUS_ADDRESS", silent.address());
        const auto device = screenSyncStrip(run++ == 0 ? "6120AB10" : "6120AB11");
        QProcess *p = start();
        ASSERT_TRUE(TestSupport::waitUntil([&] {
            return silent.connections() > 0 || p->state() == QProcess::NotRunning;
        })) << "the start never checked the bus";
        ASSERT_EQ(p->state(), QProcess::Running);
        for (int request = 1; request < test.requests; ++request) {
            GlimoraProcess::sendSignal(*p, SIGTERM);
            // Two requests pending at once are one: the next goes once this one was taken.
            EXPECT_TRUE(TestSupport::waitUntil([&] { return !termPending(p); }));
        }
        EXPECT_TRUE(terminate(p)) << GlimoraProcess::report(*p).toStdString();
        EXPECT_EQ(p->exitStatus(), test.status);
        EXPECT_EQ(p->exitCode(), test.code);
        EXPECT_TRUE(device->frames().isEmpty());
    }
}

// A second start asks the running instance first: it wakes it and leaves without waiting on a
// silent bus, which it never even connects to.
TEST_F(ProgramProcess, ASecondStartWakesTheFirstWithoutWaitingOnASilentBus) {
    SilentBus silent(m_home.path() + "/silentBus");
    ASSERT_TRUE(silent.isListening());
    m_env.insert("DBUS_SESSION_BUS_ADDRESS", silent.address());
    QProcess *first = start();
    ASSERT_TRUE(waitUntilRunning(first));
    EXPECT_EQ(silent.connections(), 1) << "the first start checked the bus once";

    QProcess *second = start();
    ASSERT_TRUE(second->waitForFinished(TestSupport::kWaitMs));
    EXPECT_EQ(second->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second->exitCode(), 0);
    EXPECT_EQ(silent.connections(), 1) << "the second start asked the bus";
    EXPECT_EQ(first->state(), QProcess::Running);
    ASSERT_TRUE(terminate(first));
}

// What the end of the program could wait on outside it, in the surroundings of a real desk: a
// notification area on the session bus (a panel's) holding the tray icon, that bus stopped under
// it, a strip whose reader stalled with the terminal full of frames. Whatever they do, a
// termination request ends the program within a few seconds (the bus library's own time-out is
// 25 s: a program still there after the deadline waited on the world), every strip's last frame
// is black, the stalled one's once it reads again, and the icon leaves the panel.
TEST_F(ProgramProcess, TheEndWaitsOnNothingOutsideTheProgram) {
    // Well below the bus library's time-out, and generous for a machine whose cores are busy.
    constexpr int kEndDeadlineMs = 10000;
    struct Case {
        const char *name;
        bool busStopped;
        bool stripStalled;
    };
    int run = 0;
    for (const Case test :
         {Case{"everything answers", false, false}, Case{"the session bus stopped", true, false},
          Case{"a strip stopped reading", false, true},
          Case{"the bus stopped and a strip stopped reading", true, true}}) {
        SCOPED_TRACE(test.name);
        ++run;
        const QString socket = m_home.path() + "/bus";
        QProcess bus;
        bus.start("dbus-daemon", {"--session", "--nofork", "--nopidfile", "--print-address=1",
                                  "--address=unix:path=" + socket});
        ASSERT_TRUE(bus.waitForStarted(TestSupport::kWaitMs));
        ASSERT_TRUE(TestSupport::waitUntil([&] { return bus.canReadLine(); }))
            << "the bus never listened";
        m_env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + socket);

        QProcess host;
        host.setProcessEnvironment(m_env);
        QByteArray hostSaid;
        const auto hostSays = [&](const QByteArray &line) {
            hostSaid += host.readAllStandardOutput();
            return hostSaid.contains(line);
        };
        host.start(GLIMORA_STATUS_NOTIFIER_HOST, QStringList());
        ASSERT_TRUE(TestSupport::waitUntil([&] { return hostSays("ready\n"); }))
            << "the notification area never took the bus: " << hostSaid.data();

        // Two strips of a flowing effect: frames change all the time, as they do under the
        // colour effects, music and screen sync.
        std::vector<std::unique_ptr<FakeSerialDevice>> strips;
        QStringList ports;
        for (const char *which : {"steady", "stalling"}) {
            const QString serialHex =
                QString("6120E%1%2").arg(run).arg(strips.size() + 1, 2, 10, QChar('0'));
            strips.push_back(
                std::make_unique<FakeSerialDevice>(FakeSerialDevice::Script::Right, "GM6120",
                                                   QByteArray::fromHex(serialHex.toLatin1())));
            ASSERT_TRUE(strips.back()->open(m_home.path() + "/tty-" + which));
            ports.append(strips.back()->portName());
            writeText(configFolder() + "/controllers/GM6120_" + serialHex + ".json",
                      R"({"nbLeds": 120, "lines": [120], "workMode": "com.glimora.colorful",
                          "subMode": "com.glimora.colorful.flowingEffect"})");
        }
        FakeSerialDevice &stalling = *strips.back();
        m_env.insert("GLIMORA_SERIAL_PORTS", ports.join(':'));

        QProcess *p = start({"--auto_startup"});
        ASSERT_TRUE(waitUntilRunning(p));
        for (const auto &strip : strips) {
            ASSERT_TRUE(waitUntilLit(*strip)) << "a strip never lit";
        }
        // The program finds the icon's bus connection by a name of Qt's own choosing, the bus name
        // the icon registers under; named otherwise, the connection keeps the bus library's 25 s
        // for its calls and the end waits that long on a stopped bus.
        const QRegularExpression registeredLine("(^|\\n)registered (\\S+)\\n");
        ASSERT_TRUE(TestSupport::waitUntil([&] {
            hostSays(QByteArray());
            return registeredLine.match(QString::fromLatin1(hostSaid)).hasMatch();
        })) << "the tray icon never reached the notification area: "
            << hostSaid.data();
        const QString trayName = registeredLine.match(QString::fromLatin1(hostSaid)).captured(2);
        QByteArray bounds;
        const auto boundOn = [&] {
            bounds.clear();
            for (const QString &name : logFiles()) {
                QFile log(configFolder() + "/logs/" + name);
                if (!log.open(QIODevice::ReadOnly)) {
                    continue;
                }
                for (const QByteArray &line : log.readAll().split('\n')) {
                    if (line.contains("[TrayBusCalls]")) {
                        bounds += line.trimmed() + '\n';
                    }
                }
            }
            return bounds.contains(("ms at most on " + trayName + '\n').toUtf8());
        };
        ASSERT_TRUE(TestSupport::waitUntil(boundOn))
            << "Qt no longer names the tray icon's bus connection " << trayName.toStdString()
            << ": the program did not bound its bus calls, and its end would wait 25 s on a "
               "stopped bus. The log says:\n"
            << bounds.data();

        if (test.stripStalled) {
            stalling.setReading(false);
            ASSERT_TRUE(TestSupport::waitUntil([&] { return stalling.isFull(); }))
                << "the stalled strip's terminal never filled";
        }
        if (test.busStopped) {
            GlimoraProcess::sendSignal(bus, SIGSTOP);
        }
        GlimoraProcess::sendSignal(*p, SIGTERM);
        const bool ended = p->waitForFinished(kEndDeadlineMs);
        if (test.busStopped) {
            GlimoraProcess::sendSignal(bus, SIGCONT);
        }
        stalling.setReading(true);
        ASSERT_TRUE(ended) << "still running " << kEndDeadlineMs << " ms after SIGTERM:\n"
                           << GlimoraProcess::report(*p).toStdString();
        EXPECT_EQ(p->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p->exitCode(), 0);
        for (const auto &strip : strips) {
            expectLastFrameBlack(*strip);
        }
        EXPECT_TRUE(TestSupport::waitUntil([&] {
            return hostSays("unregistered " + trayName.toLatin1());
        })) << "the icon stayed in the notification area: "
            << hostSaid.data();

        host.terminate();
        EXPECT_TRUE(host.waitForFinished(TestSupport::kWaitMs));
        bus.terminate();
        EXPECT_TRUE(bus.waitForFinished(TestSupport::kWaitMs));
        QFile::remove(socket);
    }
}

// The options that only print work on the desktop and from a plain terminal without a display.
TEST_F(ProgramProcess, VersionOptionPrintsTheApplicationVersion) {
    onDesktopAndTerminal([&] {
        QProcess *p = start({"--version"});
        ASSERT_TRUE(p->waitForFinished(TestSupport::kWaitMs));
        EXPECT_EQ(p->exitCode(), 0);
        EXPECT_TRUE(p->readAllStandardOutput().contains("1.0.0.231121"));
    });
}

TEST_F(ProgramProcess, HelpListsTheFiveFlagsWithTheirDescriptions) {
    onDesktopAndTerminal([&] {
        QProcess *p = start({"--help"});
        ASSERT_TRUE(p->waitForFinished(TestSupport::kWaitMs));
        EXPECT_EQ(p->exitCode(), 0);
        const QString help = QString::fromLocal8Bit(p->readAllStandardOutput());
        const struct {
            const char *option;
            const char *description;
        } flags[] = {
            {"winrt_capture_first", "WinRTCapture first"},
            {"advanced", "Enable advanced function"},
            {"enable_crash_test", "Enable crash test"},
            {"screenshot", "Enable capturer screenshot"},
            {"auto_startup", "Enable bootstrap"},
        };
        for (const auto &flag : flags) {
            const QRegularExpression line(QStringLiteral("\\n +--%1 +%2\\n")
                                              .arg(QString::fromLatin1(flag.option),
                                                   QRegularExpression::escape(flag.description)));
            EXPECT_TRUE(line.match(help).hasMatch()) << flag.option << "\n" << help.toStdString();
        }
        EXPECT_TRUE(help.contains("--version")) << help.toStdString();
        EXPECT_FALSE(QFile::exists(configFolder())) << "asking for help touches nothing";
    });
}

TEST_F(ProgramProcess, UnknownOptionIsRefusedWithQtsMessage) {
    onDesktopAndTerminal([&] {
        QProcess *p = start({"--no_such_option"});
        ASSERT_TRUE(p->waitForFinished(TestSupport::kWaitMs));
        EXPECT_EQ(p->exitCode(), 1);
        EXPECT_TRUE(p->readAllStandardError().contains("Unknown option 'no_such_option'"));
        EXPECT_FALSE(QFile::exists(configFolder()))
            << "nothing is touched before the options are read";
    });
}

TEST_F(ProgramProcess, SecondStartWakesTheFirstAndLeavesQuietly) {
    QProcess *first = start();
    ASSERT_TRUE(waitUntilRunning(first));
    const QStringList logsBefore = logFiles();
    ASSERT_FALSE(logsBefore.isEmpty());

    QProcess *second = start();
    ASSERT_TRUE(second->waitForFinished(TestSupport::kWaitMs));
    EXPECT_EQ(second->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second->exitCode(), 0);
    EXPECT_EQ(logFiles(), logsBefore) << "the second instance writes no log";
    EXPECT_EQ(first->state(), QProcess::Running);
    ASSERT_TRUE(terminate(first));
}

// Wayland sessions export QT_QPA_PLATFORM=wayland for every Qt program; the program is an X11
// program and stays on the X display, where its window, capture and hotkeys work.
TEST_F(ProgramProcess, AWaylandSessionsPlatformChoiceKeepsTheProgramOnX11) {
    m_env.insert("QT_QPA_PLATFORM", "wayland");
    m_env.insert("WAYLAND_DISPLAY", "wayland-glimora-test");
    m_env.insert("XDG_SESSION_TYPE", "wayland");
    QProcess *p = start();
    ASSERT_TRUE(waitUntilRunning(p));
    // The test desktop's window manager lists it.
    EXPECT_TRUE(TestSupport::waitUntil([&] {
        return X11DesktopClient().clientWindow("Glimora").id != XCB_WINDOW_NONE;
    })) << "the window never showed on the X display";
    ASSERT_TRUE(terminate(p));
    EXPECT_EQ(p->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p->exitCode(), 0);
    const QString err = QString::fromLocal8Bit(p->readAllStandardError());
    EXPECT_TRUE(err.contains("[X11Platform]: QT_QPA_PLATFORM asks for \"wayland\"; Glimora is an "
                             "X11 program and uses the X11 platform"))
        << err.toStdString();
    // The test display is a plain X server, which shows the screen.
    EXPECT_FALSE(err.contains("[XwaylandCheck]")) << err.toStdString();
}

// Without an X display to use, the program says why on standard error and in its log and ends
// with a failure status, instead of Qt's abort with nothing but its plug-in message.
TEST_F(ProgramProcess, WithoutAnXDisplayTheProgramSaysWhyAndEndsCleanly) {
    struct Case {
        const char *name;
        const char *display; // null: not set
        const char *waylandDisplay;
        const char *why;
    };
    const Case cases[] = {
        {"a Wayland session without Xwayland", nullptr, "wayland-glimora-test",
         "DISPLAY is not set; only a Wayland display (wayland-glimora-test) is there"},
        {"a terminal without any display", nullptr, nullptr, "DISPLAY is not set"},
        {"an X display that is not there", ":9876", nullptr,
         "the X display :9876 cannot be opened"},
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.name);
        QDir(configFolder() + "/logs").removeRecursively();
        m_env.insert("QT_QPA_PLATFORM", "wayland");
        for (const auto &[variable, value] : {std::pair{"DISPLAY", test.display},
                                              std::pair{"WAYLAND_DISPLAY", test.waylandDisplay}}) {
            if (value) {
                m_env.insert(variable, value);
            } else {
                m_env.remove(variable);
            }
        }
        QProcess *p = start({"--auto_startup"});
        ASSERT_TRUE(p->waitForFinished(TestSupport::kWaitMs));
        EXPECT_EQ(p->exitStatus(), QProcess::NormalExit) << "ended by signal " << p->exitCode();
        EXPECT_EQ(p->exitCode(), 1);
        const QString said = QString("[X11Platform]: Glimora needs an X11 display and has none: ") +
                             test.why + ". On a Wayland desktop it runs through Xwayland";
        const QString err = QString::fromLocal8Bit(p->readAllStandardError());
        EXPECT_TRUE(err.contains(said)) << err.toStdString();
        EXPECT_FALSE(err.contains("platform plugin")) << err.toStdString();
        const QStringList logs = logFiles();
        ASSERT_EQ(logs.size(), 1);
        QFile log(configFolder() + "/logs/" + logs.first());
        ASSERT_TRUE(log.open(QIODevice::ReadOnly));
        EXPECT_TRUE(QString::fromUtf8(log.readAll()).contains(said));
    }
}

// Started by a service or cron, with neither HOME nor XDG_CONFIG_HOME set, the settings go to
// the home folder that the password database names for the user, as the desktop libraries find
// it, and the log says where they live. The password database is a file of the test's own,
// mounted over the system's in a mount namespace of the program's own.
TEST_F(ProgramProcess, WithoutHomeTheSettingsLiveInTheHomeOfThePasswordDatabase) {
    const QString home = m_home.path() + "/passwordHome";
    const QString passwd = m_home.path() + "/passwd";
    QFile system("/etc/passwd");
    ASSERT_TRUE(system.open(QIODevice::ReadOnly));
    QByteArray entries;
    const QByteArray uid = QByteArray::number(::getuid());
    for (const QByteArray &line : system.readAll().split('\n')) {
        QList<QByteArray> fields = line.split(':');
        if (fields.size() == 7 && fields.at(2) == uid) {
            fields[5] = QFile::encodeName(home);
        }
        entries += fields.join(':') + '\n';
    }
    writeText(passwd, entries);
    const QStringList wrapper{
        "unshare", "--mount", "sh", "-c", R"(mount --bind "$0" /etc/passwd && exec "$@")", passwd};
    if (QProcess::execute(wrapper.first(), wrapper.mid(1) + QStringList{"true"}) != 0) {
        GTEST_SKIP() << "no mount namespace of its own here to put a password database in";
    }
    m_env.remove("HOME");
    m_env.remove("XDG_CONFIG_HOME");
    QProcess *p = start({"--auto_startup"}, wrapper);
    const QString settings = home + "/.config/Glimora";
    QByteArray err;
    ASSERT_TRUE(TestSupport::waitUntil([&] {
        err += p->readAllStandardError();
        return err.contains("[HomeFolder]") || p->state() == QProcess::NotRunning;
    })) << err.toStdString();
    // The line comes before the program takes the termination signal as its end.
    ASSERT_TRUE(waitUntilRunning(p)) << GlimoraProcess::report(*p).toStdString();
    ASSERT_TRUE(terminate(p));
    err += p->readAllStandardError();
    EXPECT_EQ(p->exitCode(), 0);
    EXPECT_TRUE(err.contains("[HomeFolder]: The settings live in " + QFile::encodeName(settings) +
                             " (HOME is not set; the home folder is the user's entry in the "
                             "password database)"))
        << err.toStdString();
    EXPECT_TRUE(QFile::exists(settings + "/global.json"));
    const QStringList logs = QDir(settings + "/logs").entryList({"*.log"}, QDir::Files);
    EXPECT_EQ(logs.size(), 1) << logs.join(", ").toStdString();
}

TEST_F(ProgramProcess, TerminationSavesEverythingAndReleasesTheLock) {
    writeText(configFolder() + "/global.json",
              R"({"cleanStartup": true, "language": "zh", "runtime": {"gama": 1.5}})");
    m_env.insert("LC_ALL", "en_US.UTF-8");
    writeText(configFolder() + "/controllers/GM5100_01.json", R"({"nbLeds": 60})");

    QProcess *p = start();
    ASSERT_TRUE(waitUntilRunning(p));
    EXPECT_TRUE(QFile::exists(lockPath()));
    ASSERT_TRUE(terminate(p));
    EXPECT_EQ(p->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p->exitCode(), 0);

    EXPECT_FALSE(QFile::exists(lockPath()));
    const QJsonObject global = readJson(configFolder() + "/global.json");
    EXPECT_EQ(global.value("cleanStartup"), QJsonValue(false));
    // The clean start removed the files, and what was read before it is not written back: the
    // language is the desktop's again.
    EXPECT_EQ(global.value("language"), QJsonValue("en"));
    EXPECT_FALSE(global.contains("runtime"));
    EXPECT_FALSE(QFile::exists(configFolder() + "/controllers/GM5100_01.json"));
}

// The debugger output (standard error) gets every line; the first start-up line lists every
// argument as the debug stream prints a list, a clean start is announced before it.
TEST_F(ProgramProcess, StartUpLogNamesArgumentsFoldersAndVersion) {
    writeText(configFolder() + "/global.json", R"({"cleanStartup": true})");
    const QString program = TestSupport::binDir() + "/Glimora";
    const QString folder = QFileInfo(TestSupport::binDir()).canonicalFilePath();
    QProcess *p = start({"--advanced"});
    ASSERT_TRUE(waitUntilRunning(p));
    ASSERT_TRUE(terminate(p));
    const QString err = QString::fromLocal8Bit(p->readAllStandardError());

    const QString lines[] = {
        "INFO  app - The program will clean up all configuration files \n",
        "INFO  app - Startup parameters: \r\n \t (\"" + program + "\", \"--advanced\") \n",
        "INFO  app - Runtime directory:  \"" + folder + "\" \n",
        "INFO  app - Qt env base path: \"" + folder + "\" \n",
        "INFO  app - Build info : \r\n  \t Git branch :  ",
        "\r\n \t App version :  \"1.0.0.231121\" \n",
        "INFO  app - [GlimoraApp]: The application is exiting... \n",
    };
    int from = 0;
    for (const QString &line : lines) {
        const int at = err.indexOf(line, from);
        EXPECT_GE(at, 0) << "missing or out of order: " << line.toStdString();
        from = at < 0 ? from : at + line.size();
    }
}

// The program's own data files are read as what they are: a start logs no warning or error
// about any file of the program folder.
TEST_F(ProgramProcess, AStartLogsNoComplaintAboutTheProgramsOwnFiles) {
    QProcess *p = start();
    ASSERT_TRUE(waitUntilRunning(p));
    ASSERT_TRUE(terminate(p));
    const QString err = QString::fromLocal8Bit(p->readAllStandardError());
    const QString folder = QFileInfo(TestSupport::binDir()).canonicalFilePath();
    ASSERT_TRUE(err.contains("成功读取到组信息")) << "the group file was read";
    for (const QString &line : err.split('\n')) {
        const bool complaint = line.contains(QRegularExpression(" (WARN|ERROR|FATAL) "));
        EXPECT_FALSE(complaint && line.contains(folder + "/")) << line.toStdString();
        EXPECT_FALSE(line.contains("不正确的json格式")) << line.toStdString();
    }
}

TEST_F(ProgramProcess, ALockLeftByAKilledInstanceDoesNotBlockTheNextStart) {
    QProcess *killed = start();
    ASSERT_TRUE(waitUntilRunning(killed));
    killed->kill();
    ASSERT_TRUE(killed->waitForFinished(TestSupport::kWaitMs));
    ASSERT_TRUE(QFile::exists(lockPath()));
    QFile::remove(socketPath());

    QProcess *next = start();
    ASSERT_TRUE(waitUntilRunning(next));
    ASSERT_TRUE(terminate(next));
    EXPECT_EQ(next->exitCode(), 0);
}

TEST_F(ProgramProcess, ADamagedSettingsFileIsLoggedAndKept) {
    writeText(configFolder() + "/global.json", "{ this is not json");
    QProcess *p = start();
    ASSERT_TRUE(waitUntilRunning(p));
    ASSERT_TRUE(terminate(p));
    EXPECT_EQ(p->exitCode(), 0);

    EXPECT_TRUE(p->readAllStandardError().contains("Failed to parse"));
    const QStringList aside =
        QDir(configFolder()).entryList({"global.json.damaged-*"}, QDir::Files);
    ASSERT_EQ(aside.size(), 1);
    QFile kept(configFolder() + "/" + aside.first());
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("{ this is not json"));
    EXPECT_TRUE(QJsonDocument::fromJson([&] {
                    QFile f(configFolder() + "/global.json");
                    f.open(QIODevice::ReadOnly);
                    return f.readAll();
                }())
                    .isObject());
}

// Every warning and error the program tells on standard error is in its log file too (only
// repeats of one message are folded there).
TEST_F(ProgramProcess, WarningsAndErrorsReachTheApplicationLog) {
    // A damaged settings file and a session bus that never answers: each has its own warnings
    // to tell.
    writeText(configFolder() + "/global.json", "{ this is not json");
    SilentBus silent(m_home.path() + "/silentBus");
    ASSERT_TRUE(silent.isListening());
    m_env.insert("DBUS_SESSION_BUS_ADDRESS", silent.address());
    QProcess *p = start({"--auto_startup"});
    ASSERT_TRUE(waitUntilRunning(p));
    ASSERT_TRUE(terminate(p));
    const QStringList told = problems(QString::fromUtf8(p->readAllStandardError()));
    ASSERT_GE(told.size(), 2) << "a start with a damaged file and a silent bus has problems to "
                                 "tell";
    QStringList logged;
    for (const QString &name : logFiles()) {
        if (!name.endsWith(".loop.log")) {
            QFile file(configFolder() + "/logs/" + name);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            logged += problems(QString::fromUtf8(file.readAll()));
        }
    }
    for (const QString &problem : told) {
        EXPECT_TRUE(logged.contains(problem)) << problem.toStdString();
    }
}

// Many named ports that are no serial device: each is told once, and the program still ends
// at once when the session asks it to.
TEST_F(ProgramProcess, ManyPortsThatAreNoSerialDeviceAreToldOnceAndDoNotHoldTheExit) {
    QStringList paths{"/dev/null"};
    for (int i = 0; i < 100; ++i) {
        const QString file = m_home.path() + QString("/file%1").arg(i);
        writeText(file, "not a device");
        paths << file;
        const QString folder = m_home.path() + QString("/folder%1").arg(i);
        ASSERT_TRUE(QDir().mkpath(folder));
        paths << folder;
        if (i > 0) {
            paths << m_home.path() + QString("/missing%1").arg(i);
        }
    }
    ASSERT_EQ(paths.size(), 300);
    m_env.insert("GLIMORA_SERIAL_PORTS", paths.join(':'));
    QProcess *p = start({"--auto_startup"});
    ASSERT_TRUE(waitUntilRunning(p));
    QByteArray err;
    const QByteArray refused = "is not probed again until it changes";
    // Well into the scan, past the first retry round.
    ASSERT_TRUE(TestSupport::waitUntil([&] {
        err += p->readAllStandardError();
        return err.count(refused) >= 60;
    }));

    GlimoraProcess::sendSignal(*p, SIGTERM);
    // Far more than it needs; the fault was a program too busy to see the signal for good.
    const bool endedSoon = p->waitForFinished(TestSupport::kWaitMs);
    EXPECT_TRUE(endedSoon);
    ASSERT_TRUE(endedSoon || p->waitForFinished(TestSupport::kWaitMs));
    EXPECT_EQ(p->exitCode(), 0);
    err += p->readAllStandardError();
    for (const QString &path : paths) {
        EXPECT_LE(err.count((" " + path + " ").toUtf8()) + err.count((" " + path + "\n").toUtf8()),
                  1)
            << path.toStdString();
    }
    EXPECT_EQ(err.count("The port does not exist, it is probed when it appears: "), 99);
    EXPECT_FALSE(err.contains("Failed to init the serial port"));
}

// A port the user may not open is told once, with what to do about it, where the user looks:
// standard error and the application log. Once its permissions change it is probed again.
TEST_F(ProgramProcess, APortWithoutPermissionIsToldOnceWithTheHint) {
    FakeSerialDevice device(FakeSerialDevice::Script::Right, "GM6120",
                            QByteArray::fromHex("6120AA03"));
    ASSERT_TRUE(device.open(m_home.path() + "/ttyLocked"));
    const QByteArray tty = QFile::encodeName(device.ttyPath());
    // The superuser gives the device to a group of its own; an ordinary user can only lock it.
    const struct group *uucp = ::geteuid() == 0 ? ::getgrnam("uucp") : nullptr;
    if (uucp != nullptr) {
        ASSERT_EQ(::chown(tty.constData(), 65534, uucp->gr_gid), 0);
        ASSERT_EQ(::chmod(tty.constData(), 0660), 0);
    } else {
        ASSERT_EQ(::chmod(tty.constData(), 0), 0);
    }
    m_env.insert("GLIMORA_SERIAL_PORTS", device.portName());
    // The superuser passes every permission check; without that power it is a user like any.
    const QStringList wrapper =
        ::geteuid() == 0
            ? QStringList{"setpriv", "--bounding-set", "-dac_override,-dac_read_search", "--"}
            : QStringList{};
    if (!wrapper.isEmpty() &&
        QProcess::execute(wrapper.first(), wrapper.mid(1) + QStringList{"true"}) != 0) {
        GTEST_SKIP() << "the superuser here cannot give up its power over permissions";
    }
    QProcess *p = start({"--auto_startup"}, wrapper);
    ASSERT_TRUE(waitUntilRunning(p));
    const QByteArray hint =
        "Permission denied on the serial port " + QFile::encodeName(device.portName()) +
        ": the user needs read and write access to the device " +
        (uucp != nullptr ? QByteArray("(nobody:uucp, mode 660): membership of the \"uucp\" group, "
                                      "then a new login.")
                         : QByteArray("("));
    QByteArray err;
    ASSERT_TRUE(TestSupport::waitUntil([&] {
        err += p->readAllStandardError();
        return err.contains(hint);
    })) << err.toStdString();
    TestSupport::spin(2 * 5000 + 1000); // two retry rounds
    err += p->readAllStandardError();
    EXPECT_EQ(err.count(hint), 1);
    EXPECT_EQ(err.count("Start verifying device: " + QFile::encodeName(device.portName())), 1);
    EXPECT_TRUE(device.queryTimesMs().isEmpty());

    ASSERT_EQ(::chmod(tty.constData(), 0666), 0);
    EXPECT_TRUE(TestSupport::waitUntil([&] { return device.frameCount() > 0; }));
    ASSERT_TRUE(terminate(p));
    QByteArray logged;
    for (const QString &name : logFiles()) {
        QFile file(configFolder() + "/logs/" + name);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        logged += file.readAll();
    }
    EXPECT_EQ(logged.count(hint), 1);
}

// The settings folder holds the logs (the machine's addresses, home paths, the user's contact):
// it is the user's alone whatever the umask, made so at the first start, and closed at a start
// after an earlier version left it open to every local user.
TEST_F(ProgramProcess, TheSettingsFolderIsTheUsersAloneNewOrAsAnEarlierVersionLeftIt) {
    ScopedUmask umask;
    const struct {
        const char *what;
        bool leftOpen;
    } cases[] = {{"first start", false}, {"left open by an earlier version", true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const QString config = configFolder();
        ASSERT_TRUE(QDir(config).removeRecursively());
        const QStringList leftFiles{"global.json", "logs/2020_01_01_00_00_00.log",
                                    "logs/devices/2020_01_01_00_00_00.log", "dumps/old.dmp",
                                    "controllers/GM6120_6120AA05.json"};
        if (c.leftOpen) {
            for (const QString &file : leftFiles) {
                const QString path = config + "/" + file;
                ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
                QFile made(path);
                ASSERT_TRUE(made.open(QIODevice::WriteOnly));
                made.write(file.endsWith(".json") ? "{}" : "earlier run\n");
            }
            for (const QString &entry : QStringList{"", "/logs", "/logs/devices", "/dumps"}) {
                ASSERT_EQ(::chmod(QFile::encodeName(config + entry).constData(), 0755), 0);
            }
            for (const QString &file : leftFiles) {
                ASSERT_EQ(::chmod(QFile::encodeName(config + "/" + file).constData(), 0644), 0);
            }
        }
        // A strip has its settings, device log and application log written.
        FakeSerialDevice device(FakeSerialDevice::Script::Right, "GM6120",
                                QByteArray::fromHex("6120AA05"));
        ASSERT_TRUE(device.open(m_home.path() + "/ttyStrip"));
        m_env.insert("GLIMORA_SERIAL_PORTS", device.portName());
        QProcess *p = start({"--auto_startup"});
        ASSERT_TRUE(waitUntilRunning(p));
        ASSERT_TRUE(TestSupport::waitUntil([&] { return device.frameCount() > 0; }));
        ASSERT_TRUE(terminate(p));

        QStringList open;
        QDirIterator it(config,
                        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        QStringList entries{config};
        while (it.hasNext()) {
            entries << it.next();
        }
        for (const QString &entry : entries) {
            struct stat info {};
            ASSERT_EQ(::lstat(QFile::encodeName(entry).constData(), &info), 0);
            const unsigned expected = S_ISDIR(info.st_mode) ? 0700 : 0600;
            if ((info.st_mode & 07777) != expected) {
                open << QStringLiteral("%1 %2")
                            .arg(info.st_mode & 07777, 4, 8, QLatin1Char('0'))
                            .arg(entry);
            }
        }
        EXPECT_TRUE(open.isEmpty()) << open.join('\n').toStdString();
        EXPECT_GT(entries.filter("/logs/devices/").size(), 0);
        EXPECT_GT(entries.filter("/controllers/").size(), 0);
        if (c.leftOpen) {
            EXPECT_TRUE(QFile::exists(config + "/dumps/old.dmp"));
        }
    }
}

// The program draws nothing with OpenGL: no GL integration and no GL driver are loaded, unless
// the user asked for one.
TEST_F(ProgramProcess, NoOpenGlDriverIsLoadedUnlessTheUserAsksForOne) {
    const struct {
        const char *integration; // null: the user set nothing
        bool loaded;
    } cases[] = {{nullptr, false}, {"xcb_glx", true}};
    for (const auto &test : cases) {
        SCOPED_TRACE(test.integration ? test.integration : "not set");
        if (test.integration) {
            m_env.insert("QT_XCB_GL_INTEGRATION", test.integration);
        } else {
            m_env.remove("QT_XCB_GL_INTEGRATION");
        }
        QProcess *p = start({"--auto_startup"});
        ASSERT_TRUE(waitUntilRunning(p));
        const QByteArray mapped = mapsOf(p);
        ASSERT_FALSE(mapped.isEmpty());
        EXPECT_EQ(mapped.contains("glx-integration"), test.loaded);
        EXPECT_FALSE(mapped.contains("egl-integration"));
        if (!test.loaded) {
            EXPECT_FALSE(mapped.contains("_dri.so")) << "a GL driver";
            EXPECT_FALSE(mapped.contains("libLLVM")) << "the software rasteriser's compiler";
        }
        ASSERT_TRUE(terminate(p));
    }
}

// The network access manager loads the network-state plug-ins and starts their thread when it is
// made: a program with no service to talk to makes none; one with a service makes it for the
// exchanges at start (here to a loopback port nobody listens on).
TEST_F(ProgramProcess, NetworkStatePluginsAreLoadedOnlyForAServiceToTalkTo) {
    const struct {
        const char *service;
        bool loaded;
    } cases[] = {{"", false}, {"http://127.0.0.1:9", true}};
    for (const auto &test : cases) {
        SCOPED_TRACE(test.service);
        m_env.insert("GLIMORA_SERVICE_URL", test.service);
        QProcess *p = start({"--auto_startup"});
        ASSERT_TRUE(waitUntilRunning(p));
        const auto loaded = [&] {
            return mapsOf(p).contains("/bearer/");
        };
        // The start-up exchanges are asked for before the instance listens for wake-ups.
        if (test.loaded) {
            EXPECT_TRUE(TestSupport::waitUntil(loaded));
        } else {
            EXPECT_FALSE(loaded());
        }
        ASSERT_TRUE(terminate(p));
    }
}

// However the desktop session ends the program, the strip goes dark: the last frame on the
// wire is all black and the controller says it let its port go.
TEST_F(ProgramProcess, EveryWayOfEndingLeavesTheStripDark) {
    const struct {
        const char *name;
        int signal;
    } endings[] = {{"SIGTERM", SIGTERM}, {"SIGINT", SIGINT}, {"SIGHUP", SIGHUP}};
    for (const auto &ending : endings) {
        SCOPED_TRACE(ending.name);
        // A model with a known LED count, so no dialog waits for an answer.
        FakeSerialDevice device(FakeSerialDevice::Script::Right, "GM6120",
                                QByteArray::fromHex("6120AA01"));
        ASSERT_TRUE(device.open(m_home.path() + "/ttyStrip"));
        m_env.insert("GLIMORA_SERIAL_PORTS", device.portName());
        QProcess *p = start({"--auto_startup"});
        ASSERT_TRUE(waitUntilRunning(p));
        ASSERT_TRUE(waitUntilLit(device)) << "the strip never lit";

        GlimoraProcess::sendSignal(*p, ending.signal);
        ASSERT_TRUE(p->waitForFinished(TestSupport::kWaitMs));
        EXPECT_EQ(p->exitCode(), 0);
        expectLastFrameBlack(device);
        EXPECT_TRUE(p->readAllStandardError().contains(
            "The port is released, the black buffer is writeen: true"));
    }
}

// A malformed call to the bus library, made by a fault in another library (Qt's own bus thread
// has made one), is refused with a line on standard error and leaves the program and its strip
// as they were: the bus library's default would end the whole process there. A user who asks
// for that default still gets it.
TEST_F(ProgramProcess, AMalformedCallToTheBusLibraryDoesNotEndTheProgram) {
    const struct {
        const char *name;
        const char *fatalWarnings; // the user's DBUS_FATAL_WARNINGS; null: not set
        bool survives;
    } cases[] = {{"the library's default", nullptr, true}, {"asked to be fatal", "1", false}};
    // In the sanitizer build the preloaded library comes before the sanitizer's runtime.
    TestSupport::addSanitizerOption(m_env, "verify_asan_link_order=0");
    int run = 0;
    for (const auto &test : cases) {
        SCOPED_TRACE(test.name);
        FakeSerialDevice device(FakeSerialDevice::Script::Right, "GM6120",
                                QByteArray::fromHex(QString("6120BB0%1").arg(++run).toLatin1()));
        ASSERT_TRUE(device.open(m_home.path() + "/ttyStrip"));
        m_env.insert("GLIMORA_SERIAL_PORTS", device.portName());
        const QString trigger = m_home.path() + "/misuse";
        QFile::remove(trigger);
        m_env.insert("GLIMORA_TEST_BUS_MISUSE_FILE", trigger);
        m_env.insert("LD_PRELOAD", GLIMORA_BUS_MISUSE);
        if (test.fatalWarnings != nullptr) {
            m_env.insert("DBUS_FATAL_WARNINGS", test.fatalWarnings);
        } else {
            m_env.remove("DBUS_FATAL_WARNINGS");
        }
        QProcess *p = start({"--auto_startup"});
        ASSERT_TRUE(waitUntilRunning(p));
        ASSERT_TRUE(waitUntilLit(device)) << "the strip never lit";

        QFile(trigger).open(QIODevice::WriteOnly);
        QByteArray said;
        ASSERT_TRUE(TestSupport::waitUntil([&] {
            said += p->readAllStandardError();
            return said.contains(
                       "arguments to dbus_connection_get_is_connected() were incorrect") ||
                   p->state() == QProcess::NotRunning;
        })) << "the malformed call was never made";
        if (!test.survives) {
            EXPECT_TRUE(GlimoraProcess::waitForEnd(*p, TestSupport::kWaitMs));
            EXPECT_EQ(p->exitStatus(), QProcess::CrashExit);
            EXPECT_EQ(p->exitCode(), SIGABRT);
            continue;
        }
        // Still there a moment later, lighting its strip, and it ends as always.
        TestSupport::spin(1000);
        ASSERT_EQ(p->state(), QProcess::Running) << said.toStdString();
        ASSERT_TRUE(terminate(p));
        EXPECT_EQ(p->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p->exitCode(), 0);
        expectLastFrameBlack(device);
    }
}

// The call that ended the program in its tray: Qt's bus thread, connecting a named peer's signal
// on a connection that has lost its bus, blocks on a pending call the send never made. The bus
// library refuses it either way; with the program's setting the process goes on.
TEST(BusLibrary, QtsCallOnALostConnectionEndsTheProcessOnlyWithoutTheProgramsSetting) {
    const struct {
        const char *mode;
        bool survives;
    } cases[] = {{"default", false}, {"keep", true}};
    for (const auto &test : cases) {
        SCOPED_TRACE(test.mode);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove("DBUS_FATAL_WARNINGS");
        // In the sanitizer build: Qt's bus objects are the process's own until its end.
        TestSupport::addSanitizerOption(env, "detect_leaks=0");
        QProcess probe;
        probe.setProcessEnvironment(env);
        probe.start(GLIMORA_BUS_LOSS_PROBE, {test.mode});
        ASSERT_TRUE(probe.waitForFinished(TestSupport::kWaitMs));
        const QByteArray said = probe.readAllStandardError();
        EXPECT_TRUE(said.contains("arguments to dbus_pending_call_block() were incorrect"))
            << said.toStdString();
        if (test.survives) {
            EXPECT_EQ(probe.exitStatus(), QProcess::NormalExit) << said.toStdString();
            EXPECT_EQ(probe.exitCode(), 0) << said.toStdString();
            EXPECT_EQ(probe.readAllStandardOutput(), "survived\n");
        } else {
            EXPECT_EQ(probe.exitStatus(), QProcess::CrashExit) << said.toStdString();
            EXPECT_EQ(probe.exitCode(), SIGABRT);
        }
    }
}

// Hidden in the tray with a lit strip, every thread of the program's own says whose it is, and
// the shared pool's threads end soon after their jobs: the program's name is left to the main
// thread and the one thread the logging library keeps.
TEST_F(ProgramProcess, InTheTrayEveryThreadSaysWhoseItIsAndIdlePoolThreadsEnd) {
    FakeSerialDevice device(FakeSerialDevice::Script::Right, "GM6120",
                            QByteArray::fromHex("6120AA01"));
    ASSERT_TRUE(device.open(m_home.path() + "/ttyStrip"));
    m_env.insert("GLIMORA_SERIAL_PORTS", device.portName());
    QProcess *p = start({"--auto_startup"});
    ASSERT_TRUE(waitUntilRunning(p));
    ASSERT_TRUE(waitUntilLit(device)) << "the strip never lit";
    const QString tasks = QString("/proc/%1/task").arg(p->processId());
    const auto threadNames = [&] {
        QStringList names;
        for (const QString &task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile comm(tasks + "/" + task + "/comm");
            if (comm.open(QIODevice::ReadOnly)) {
                names << QString::fromLocal8Bit(comm.readAll()).trimmed();
            }
        }
        return names;
    };
    QStringList names;
    EXPECT_TRUE(TestSupport::waitUntil([&] {
        names = threadNames();
        return !names.contains("Thread (pooled)");
    })) << names.join(", ").toStdString();
    EXPECT_FALSE(names.contains("QThread")) << names.join(", ").toStdString();
    EXPECT_LE(names.count("Glimora"), 2) << names.join(", ").toStdString();
    // The reader of Wayland desktops' screens is loaded only there: on X11 its library would
    // be memory spent for nothing.
    QFile maps(QString("/proc/%1/maps").arg(p->processId()));
    ASSERT_TRUE(maps.open(QIODevice::ReadOnly));
    const QByteArray mapped = maps.readAll();
    EXPECT_FALSE(mapped.contains("libpipewire")) << "libpipewire is mapped in an X11 session";
    EXPECT_FALSE(mapped.contains("libGlimoraPipeWire")) << "the PipeWire module is loaded";
    ASSERT_TRUE(terminate(p));
}

// The X server goes away under the running program (the session ends, the server crashes):
// the program ends as on a termination request, whichever capture mode or effect drives the
// strip, and also while a dialog waits for an answer. No crash and no dump, the strip dark, the
// settings written, exit status 0, and the end told in the log. On GNOME-like desktops Qt loads
// GTK for its platform theme, and GTK watches a display connection of its own: whichever sees
// the loss first, the end is the program's (the race is run several times).
TEST_F(ProgramProcess, LosingTheDisplayEndsTheProgramAsATerminationDoes) {
    enum class Drive { ScreenSync, Music, CountAsked };
    const struct {
        const char *name;
        Drive drive;
        int captureMode;
        const char *model;
        const char *serialHex;
        const char *desktop = nullptr; // XDG_CURRENT_DESKTOP; null: not set
    } cases[] = {
        {"screen sync, capture mode 0", Drive::ScreenSync, 0, "GM6120", "6120BB00"},
        {"screen sync, capture mode 1", Drive::ScreenSync, 1, "GM6120", "6120BB01"},
        {"screen sync, capture mode 2", Drive::ScreenSync, 2, "GM6120", "6120BB02"},
        {"music", Drive::Music, 0, "GM6120", "6120BB03"},
        // A model without a known LED count: the question is open.
        {"LED count asked", Drive::CountAsked, 0, "GM7777", "7777BB04"},
        {"GNOME, capture mode 0, round 1", Drive::ScreenSync, 0, "GM6120", "6120BB05", "GNOME"},
        {"GNOME, capture mode 1, round 1", Drive::ScreenSync, 1, "GM6120", "6120BB05", "GNOME"},
        {"GNOME, capture mode 2, round 1", Drive::ScreenSync, 2, "GM6120", "6120BB05", "GNOME"},
        {"GNOME, capture mode 0, round 2", Drive::ScreenSync, 0, "GM6120", "6120BB05", "GNOME"},
        {"GNOME, capture mode 1, round 2", Drive::ScreenSync, 1, "GM6120", "6120BB05", "GNOME"},
        {"GNOME, capture mode 2, round 2", Drive::ScreenSync, 2, "GM6120", "6120BB05", "GNOME"},
        {"GNOME, music", Drive::Music, 0, "GM6120", "6120BB06", "GNOME"},
        {"GNOME, LED count asked", Drive::CountAsked, 0, "GM7777", "7777BB07", "GNOME"},
    };
    m_env.insert("LANG", "en_US.UTF-8");
    for (const auto &test : cases) {
        SCOPED_TRACE(test.name);
        if (test.desktop != nullptr) {
            m_env.insert("XDG_CURRENT_DESKTOP", test.desktop);
        } else {
            m_env.remove("XDG_CURRENT_DESKTOP");
        }
        // A white screen of its own, which a screen-sync strip follows lit.
        XServerProcess server;
        ASSERT_TRUE(server.start("Xvfb", {"-screen", "0", "640x480x24", "-nolisten", "tcp",
                                          "-noreset", "-wr", "+extension", "RANDR"}))
            << server.errors().toStdString();
        m_env.insert("DISPLAY", server.display());
        // A tone on a sink of the test's own, which a music strip follows lit.
        AudioTest::NullSink sink("display_loss", "DisplayLoss");
        AudioTest::TonePlayer tone;
        if (test.drive == Drive::Music) {
            ASSERT_TRUE(sink.isLoaded());
            // As long as the longest wait for the strip: a start slowed down by a busy machine
            // still finds the tone playing.
            ASSERT_TRUE(tone.play(sink.name(), 0.5, 0.5, AudioTest::kToneHz,
                                  2 * TestSupport::kWaitMs / 1000));
        }

        FakeSerialDevice device(FakeSerialDevice::Script::Right, test.model,
                                QByteArray::fromHex(test.serialHex));
        ASSERT_TRUE(device.open(m_home.path() + "/ttyStrip"));
        m_env.insert("GLIMORA_SERIAL_PORTS", device.portName());
        const QString controllerId = QString("%1:%2").arg(test.model, test.serialHex);
        const QString controllerFile =
            configFolder() + QString("/controllers/%1_%2.json").arg(test.model, test.serialHex);
        const QString globalFile = configFolder() + "/global.json";
        const QString effect = test.drive == Drive::Music ? "com.glimora.dynamicMusic.mode_1"
                                                          : "com.glimora.screenSync.leftHalfScreen";
        if (test.drive != Drive::CountAsked) {
            writeText(controllerFile, QJsonDocument(QJsonObject{
                                                        {"nbLeds", 120},
                                                        {"lines", QJsonArray{20, 40, 20, 40}},
                                                        {"brightness", 1.0},
                                                        {"workMode", effect.section('.', 0, 2)},
                                                        {"subMode", effect},
                                                    })
                                          .toJson());
        }
        writeText(globalFile,
                  QJsonDocument(QJsonObject{{"screenCaptureMode", test.captureMode}}).toJson());
        // The tone lights the first half of the strip.
        const QJsonObject fragment{
            {"beginIndex", 0},    {"endIndex", 60},        {"dbEnhance", 0.0},  {"mulEnhance", 1.0},
            {"minFrequency", 10}, {"maxFrequency", 20000}, {"soundChannel", 0}, {"dir", 0}};
        writeText(
            configFolder() + "/effects/com_glimora_dynamicMusic_mode_1.json",
            QJsonDocument(QJsonObject{{controllerId,
                                       QJsonObject{{"audioSource", sink.name()},
                                                   {"strength", 1.0},
                                                   {"fragments", QJsonObject{{"all", fragment}}}}}})
                .toJson());
        QDir(configFolder() + "/dumps").removeRecursively();
        QDir(configFolder() + "/logs").removeRecursively();

        QProcess *p =
            start(test.drive == Drive::CountAsked ? QStringList() : QStringList{"--auto_startup"});
        ASSERT_TRUE(waitUntilRunning(p));
        if (test.drive == Drive::CountAsked) {
            ASSERT_TRUE(TestSupport::waitUntil([&] {
                return X11DesktopClient(server.display())
                    .shownTopLevelTitles()
                    .contains("Strip setup");
            })) << "the question never came";
        } else {
            ASSERT_TRUE(waitUntilLit(device))
                << "the strip never lit; it got " << device.frames().size() << " frames"
                << (test.drive == Drive::Music ? ("\n" + tone.describe() + "\n" +
                                                  AudioTest::describeSink(sink, p->processId()))
                                                     .toStdString()
                                               : std::string());
        }
        if (test.desktop != nullptr) {
            QFile maps(QString("/proc/%1/maps").arg(p->processId()));
            ASSERT_TRUE(maps.open(QIODevice::ReadOnly));
            ASSERT_TRUE(maps.readAll().contains("libgtk-3")) << "GTK was not loaded";
        }

        // Written again only by the end. A strip new to the program gets its file at the start,
        // from the settings writer's thread: it is there before it is taken away.
        ASSERT_TRUE(TestSupport::waitUntil([&] { return QFile::exists(controllerFile); }))
            << "the program never wrote " << controllerFile.toStdString();
        ASSERT_TRUE(QFile::remove(globalFile));
        ASSERT_TRUE(QFile::remove(controllerFile));
        server.stop();
        ASSERT_TRUE(p->waitForFinished(TestSupport::kWaitMs));
        EXPECT_EQ(p->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p->exitCode(), 0);
        tone.stop();

        if (test.drive != Drive::CountAsked) {
            expectLastFrameBlack(device);
        }

        const QStringList dumps = QDir(configFolder() + "/dumps").entryList(QDir::Files);
        EXPECT_TRUE(dumps.isEmpty()) << dumps.join(", ").toStdString();
        EXPECT_EQ(readJson(globalFile).value("screenCaptureMode").toInt(-1), test.captureMode);
        EXPECT_TRUE(QFile::exists(controllerFile));
        if (test.drive != Drive::CountAsked) {
            EXPECT_EQ(readJson(controllerFile).value("subMode").toString().toStdString(),
                      effect.toStdString());
        }
        EXPECT_FALSE(QFile::exists(lockPath()));

        const QByteArray err = p->readAllStandardError();
        EXPECT_TRUE(err.contains("[DisplayLoss]: The display is gone")) << "the display went first";
        QByteArray logged;
        for (const QString &name : logFiles()) {
            QFile file(configFolder() + "/logs/" + name);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            logged += file.readAll();
        }
        EXPECT_TRUE(logged.contains("INFO  app - [GlimoraApp]: The application is exiting..."))
            << err.toStdString();
        if (test.drive != Drive::CountAsked) {
            EXPECT_TRUE(logged.contains("The port is released, the black buffer is writeen: true"));
        }
    }
}

// A quit is no answer to the LED-count question: the count stays unknown, nothing lights the
// strip on the way out, and the next start asks again.
TEST_F(ProgramProcess, QuittingWhileTheLedCountIsAskedLeavesItUnknownForTheNextStart) {
    // A model without defaults: its count is asked for.
    FakeSerialDevice device(FakeSerialDevice::Script::Right, "GM7777",
                            QByteArray::fromHex("7777AA01"));
    ASSERT_TRUE(device.open(m_home.path() + "/ttyStrip"));
    m_env.insert("GLIMORA_SERIAL_PORTS", device.portName());
    m_env.insert("LANG", "en_US.UTF-8");
    const QString saved = configFolder() + "/controllers/GM7777_7777AA01.json";
    for (const char *run : {"first start", "next start"}) {
        SCOPED_TRACE(run);
        device.resetObservations();
        QProcess *p = start();
        ASSERT_TRUE(TestSupport::waitUntil([] {
            return desktopWindows().titles.contains("Strip setup");
        })) << desktopWindows().titles.join(", ").toStdString();
        ASSERT_TRUE(terminate(p));
        EXPECT_EQ(p->exitCode(), 0);

        const QJsonObject options = readJson(saved);
        EXPECT_EQ(options.value("nbLeds").toInt(0), 0);
        EXPECT_TRUE(options.value("lines").toArray().isEmpty());
        for (const auto &frame : device.frames()) {
            EXPECT_TRUE(std::all_of(frame.bytes.begin() + std::min(6, int(frame.bytes.size())),
                                    frame.bytes.end(), [](char byte) { return byte == 0; }))
                << frame.bytes.toHex().left(60).data();
        }
        EXPECT_TRUE(p->readAllStandardError().contains("The program ends before the LED count of"));
    }
}

// One thing a person does on the way to a dialog, and what shows that it was done.
struct DialogStep {
    enum Action { Click, RightClick, Key } action;
    // Click: the point in the program's main window (at the screen's corner on a display
    // without a window manager), or in the last shown window of the title given.
    QPoint at;
    const char *in = nullptr;
    xcb_keysym_t key = 0;
    enum Until { Shown, ControlPage, TabSelected, Lit } until;
    const char *title = nullptr; // Shown: one more window of this title is shown
};

struct DialogCase {
    const char *name;
    const char *model;
    const char *serialHex;
    int leds;           // the length of the strip's frames
    const char *effect; // the saved effect; none for a model whose LED count is asked
    QVector<DialogStep> steps;
};

using Step = DialogStep;
// Places on a 1280x1024 screen, in English.
const QSize kScreenSize(1280, 1024);
const QPoint kDeviceButton(377, 143);
const QPoint kDevicePictureWhite(377, 103); // dark on the control page
const QPoint kSettingsButton(327, 23);
const QPoint kHelpButton(435, 23);
const QPoint kSettingsHotkeysTab(86, 93);
const QPoint kSettingsRestoreDefaults(279, 162);
const QPoint kHelpFeedbackTab(60, 93);
const QPoint kGradientKeyMarker(145, 824);
const QPoint kMarkerMenuEdit(175, 836);
const QPoint kChooseColourButton(397, 542);
const char *const kScreenSync = "com.glimora.screenSync.fullScreen";

const Step kOpenSettings{Step::Click, kSettingsButton, nullptr, 0, Step::Shown, "Settings"};
const Step kOpenHelp{Step::Click, kHelpButton, nullptr, 0, Step::Shown, "Help"};
const Step kOpenControlPage{Step::Click, kDeviceButton, nullptr, 0, Step::ControlPage};
const Step kPressUp{Step::Key, {}, nullptr, XK_Up, Step::Lit};

const DialogCase kDialogCases[] = {
    {"LedCountAsked", "GM7777", "7777DD01", 200, nullptr, {}},
    // Up three times: the first four LEDs red, not confirmed.
    {"LedCountChanged", "GM7777", "7777DD02", 200, nullptr, {kPressUp, kPressUp, kPressUp}},
    {"Settings", "GM6120", "6120DD03", 120, kScreenSync, {kOpenSettings}},
    {"SettingsHotkeyEditor",
     "GM6120",
     "6120DD04",
     120,
     kScreenSync,
     {kOpenSettings, {Step::Click, kSettingsHotkeysTab, "Settings", 0, Step::TabSelected}}},
    // A message box without a parent.
    {"RestoreDefaultsQuestion",
     "GM6120",
     "6120DD05",
     120,
     kScreenSync,
     {kOpenSettings,
      {Step::Click, kSettingsRestoreDefaults, "Settings", 0, Step::Shown, "Glimora"}}},
    {"Help", "GM6120", "6120DD06", 120, kScreenSync, {kOpenHelp}},
    {"Feedback",
     "GM6120",
     "6120DD07",
     120,
     kScreenSync,
     {kOpenHelp, {Step::Click, kHelpFeedbackTab, "Help", 0, Step::TabSelected}}},
    // The colour picker of a gradient marker, parented inside the mood-shadow panel.
    {"GradientColourPicker",
     "GM6120",
     "6120DD08",
     120,
     "com.glimora.colorful.moodShadow",
     {kOpenControlPage,
      // The marker's menu, a window that takes the program's name.
      {Step::RightClick, kGradientKeyMarker, nullptr, 0, Step::Shown, "Glimora"},
      {Step::Click, kMarkerMenuEdit, nullptr, 0, Step::Shown, "Choose a color"}}},
    // The single colour's picker, parented to the main window.
    {"SingleColourPicker",
     "GM6120",
     "6120DD09",
     120,
     "com.glimora.singleColor.singleColor1",
     {kOpenControlPage,
      {Step::Click, kChooseColourButton, nullptr, 0, Step::Shown, "Choose a color"}}},
    // The screen-sync panel where the LEDs are laid out around the screen.
    {"LedLayoutEditor", "GM6120", "6120DD10", 120, kScreenSync, {kOpenControlPage}},
};

struct Ending {
    const char *name;
    bool displayGone; // else SIGTERM
};

class DialogEnding : public ProgramProcess, public ::testing::WithParamInterface<DialogCase> {
protected:
    // The selected tab's label is drawn in orange.
    static bool showsOrange(const QImage &image) {
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                if (c.red() > 200 && c.green() > 110 && c.green() < 190 && c.blue() < 90) {
                    return true;
                }
            }
        }
        return false;
    }

    // Takes the step and waits for what shows it done; false, with why, when it never shows.
    // A step whose result never shows leaves a picture of the screen among the artifacts, named
    // by shotName.
    ::testing::AssertionResult take(const Step &step, const QString &display, QProcess *p,
                                    const FakeSerialDevice &device, QByteArray *err,
                                    const QString &shotName) {
        X11DesktopClient desktop(display);
        const auto windows = [&desktop](const char *title) {
            QVector<X11DesktopClient::Window> found;
            for (const auto &window : desktop.shownTopLevelWindows()) {
                if (window.title == QString::fromUtf8(title)) {
                    found.append(window);
                }
            }
            return found;
        };
        const int before = step.title ? windows(step.title).size() : 0;
        QPoint at = step.at;
        if (step.in) {
            const auto in = windows(step.in);
            if (in.isEmpty()) {
                return ::testing::AssertionFailure() << "no window " << step.in;
            }
            at += in.last().geometry.topLeft();
        }
        if (step.action == Step::Key) {
            // On a display without a window manager the program gives the keyboard to its
            // newest window itself, a moment after showing it; a key typed before goes to
            // whatever had it (a loaded machine: the Up presses lit nothing).
            const auto focused = [&] {
                const auto shownWindows = desktop.shownTopLevelWindows();
                return !shownWindows.isEmpty() && desktop.inputFocus() == shownWindows.last().id;
            };
            if (!TestSupport::waitUntil(focused)) {
                return ::testing::AssertionFailure()
                       << "the keyboard never went to the newest window; it is at window "
                       << desktop.inputFocus();
            }
            XKeyboardClient(display).type({step.key, 0});
        } else {
            desktop.click(at, step.action == Step::RightClick ? 3 : 1);
        }
        const auto shown = [&] {
            err->append(p->readAllStandardError());
            if (p->state() != QProcess::Running) {
                return true;
            }
            switch (step.until) {
            case Step::Shown:
                return windows(step.title).size() > before;
            case Step::ControlPage: {
                // The device's white picture has given way to the page's dark panels.
                const QImage under = desktop.screenImage(QRect(kDevicePictureWhite, QSize(1, 1)));
                return err->contains("Starts init controller page data") && !under.isNull() &&
                       qGray(under.pixel(0, 0)) < 128;
            }
            case Step::TabSelected:
                return showsOrange(desktop.screenImage(QRect(at - QPoint(40, 10), QSize(80, 20))));
            case Step::Lit: {
                const auto frames = device.frames();
                return !frames.isEmpty() && !isDark(frames.last().bytes);
            }
            }
            return false;
        };
        if (!TestSupport::waitUntil(shown) || p->state() != QProcess::Running) {
            QStringList titles;
            for (const auto &window : desktop.shownTopLevelWindows()) {
                titles << window.title;
            }
            const QString shot = TestSupport::artifactPath(shotName + QStringLiteral(".png"));
            const bool saved =
                !shot.isEmpty() && desktop.screenImage(QRect(QPoint(0, 0), kScreenSize)).save(shot);
            return ::testing::AssertionFailure()
                   << "the step at (" << at.x() << ", " << at.y() << ") showed nothing; program "
                   << (p->state() == QProcess::Running ? "running" : "ended")
                   << ", windows: " << titles.join(", ").toStdString()
                   << (saved ? ", the screen: " + shot.toStdString() : std::string())
                   << ", its last words: " << err->right(600).toStdString();
        }
        return ::testing::AssertionSuccess();
    }
};

// Whatever dialog is open, the X server going away ends the program as a termination request
// does, and a termination request ends it so too: exit status 0, no dump, the strip dark, the
// settings written, nothing kept that the user did not confirm, the lock released.
TEST_P(DialogEnding, TheProgramEndsAsOnATerminationRequest) {
    const DialogCase &test = GetParam();
    m_env.insert("LANG", "en_US.UTF-8");
    const QString controllerFile =
        configFolder() + QString("/controllers/%1_%2.json").arg(test.model, test.serialHex);
    const QString globalFile = configFolder() + "/global.json";
    for (const Ending ending : {Ending{"X server gone", true}, Ending{"SIGTERM", false}}) {
        SCOPED_TRACE(ending.name);
        XServerProcess server;
        // A white screen: the screen-sync strips follow it lit.
        ASSERT_TRUE(server.start("Xvfb", {"-screen", "0", "1280x1024x24", "-nolisten", "tcp",
                                          "-noreset", "-wr", "+extension", "RANDR"}))
            << server.errors().toStdString();
        m_env.insert("DISPLAY", server.display());
        FakeSerialDevice device(FakeSerialDevice::Script::Right, test.model,
                                QByteArray::fromHex(test.serialHex));
        ASSERT_TRUE(device.open(m_home.path() + "/ttyStrip"));
        m_env.insert("GLIMORA_SERIAL_PORTS", device.portName());
        QFile::remove(controllerFile);
        if (test.effect) {
            const QString effect = QString::fromLatin1(test.effect);
            writeText(controllerFile, QJsonDocument(QJsonObject{
                                                        {"nbLeds", 120},
                                                        {"lines", QJsonArray{20, 40, 20, 40}},
                                                        {"workMode", effect.section('.', 0, 2)},
                                                        {"subMode", effect},
                                                    })
                                          .toJson());
        }
        writeText(globalFile, QJsonDocument(QJsonObject{{"screenCaptureMode", 2}}).toJson());
        QDir(configFolder() + "/dumps").removeRecursively();

        QProcess *p = start();
        ASSERT_TRUE(waitUntilRunning(p));
        QByteArray err;
        ASSERT_TRUE(TestSupport::waitUntil([&] {
            const QStringList titles = X11DesktopClient(server.display()).shownTopLevelTitles();
            return titles.contains(test.effect ? "Glimora" : "Strip setup");
        })) << "the program never showed its window";
        if (test.effect) {
            ASSERT_TRUE(waitUntilLit(device)) << "the strip never lit";
        }
        for (int i = 0; i < test.steps.size(); ++i) {
            ASSERT_TRUE(take(test.steps.at(i), server.display(), p, device, &err,
                             QStringLiteral("dialog-ending-%1-%2-step%3")
                                 .arg(QString::fromLatin1(test.name),
                                      QString::fromLatin1(ending.displayGone ? "xgone" : "sigterm"))
                                 .arg(i + 1)));
        }

        // Written again only by the end.
        ASSERT_TRUE(QFile::remove(globalFile));
        QFile::remove(controllerFile);
        if (ending.displayGone) {
            server.kill();
        } else {
            GlimoraProcess::sendSignal(*p, SIGTERM);
        }
        ASSERT_TRUE(p->waitForFinished(TestSupport::kWaitMs)) << "the program did not end";
        err += p->readAllStandardError();
        EXPECT_EQ(p->exitStatus(), QProcess::NormalExit) << err.right(2000).toStdString();
        EXPECT_EQ(p->exitCode(), 0) << err.right(2000).toStdString();

        if (test.effect || !test.steps.isEmpty()) {
            expectLastFrameBlack(device, test.leds);
        } else {
            // Asked before it ever lit: nothing lights it on the way out either.
            for (const auto &frame : device.frames()) {
                EXPECT_TRUE(isDark(frame.bytes)) << frame.bytes.toHex().left(60).data();
            }
        }
        const QStringList dumps = QDir(configFolder() + "/dumps").entryList(QDir::Files);
        EXPECT_TRUE(dumps.isEmpty()) << dumps.join(", ").toStdString();
        EXPECT_EQ(readJson(globalFile).value("screenCaptureMode").toInt(-1), 2);
        const QJsonObject options = readJson(controllerFile);
        if (test.effect) {
            EXPECT_EQ(options.value("subMode").toString().toStdString(), test.effect);
            EXPECT_EQ(options.value("nbLeds").toInt(), 120);
        } else {
            // The count stays unknown: the next start asks again.
            EXPECT_EQ(options.value("nbLeds").toInt(0), 0);
            EXPECT_TRUE(options.value("lines").toArray().isEmpty())
                << QJsonDocument(options).toJson().toStdString() << err.right(3000).toStdString();
        }
        EXPECT_FALSE(QFile::exists(lockPath()));
        if (ending.displayGone) {
            EXPECT_TRUE(err.contains("[DisplayLoss]: The display is gone"));
        }
        EXPECT_TRUE(err.contains("[GlimoraApp]: The application is exiting..."));
    }
}

INSTANTIATE_TEST_SUITE_P(OpenDialogs, DialogEnding, ::testing::ValuesIn(kDialogCases),
                         [](const ::testing::TestParamInfo<DialogCase> &info) {
                             return std::string(info.param.name);
                         });

// Frame statistics are written only when the user switched their log on; off (the default)
// they go nowhere, without the logging library complaining on standard error about a logger
// that has nowhere to write.
TEST_F(ProgramProcess, FrameStatisticsStayQuietWhileTheirLogIsOff) {
    // Bound to a screen-sync mode, whose capture reports its statistics from the first frames;
    // on the still test screen the strip then gets the controller's keep-alive, which reports
    // each resend to the statistics log too.
    const auto device = screenSyncStrip("6120AA02");
    QProcess *p = start({"--auto_startup"});
    ASSERT_TRUE(waitUntilRunning(p));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return device->frames().size() > 5; }))
        << "the strip never followed the screen";
    ASSERT_TRUE(terminate(p));
    const QByteArray err = p->readAllStandardError();
    EXPECT_FALSE(err.contains("log4cplus:")) << err.toStdString();
    EXPECT_TRUE(QDir(configFolder() + "/logs").entryList({"*.loop.log"}, QDir::Files).isEmpty());
}

// The end of the program is a race between the threads that may still say something (screen
// capture, sound, the port threads) and the logging library shutting down: nothing said at the
// end reaches a library that has nowhere to write any more, however the threads fall. Several
// ends in a row, each right after the strip followed the screen, with its capture thread busy.
TEST_F(ProgramProcess, NothingSaidAtTheEndReachesAShutLoggingLibrary) {
    const auto device = screenSyncStrip("6120AA07");
    constexpr int kEnds = 6;
    for (int end = 0; end < kEnds; ++end) {
        SCOPED_TRACE(end);
        const int before = device->frames().size();
        QProcess *p = start({"--auto_startup"});
        ASSERT_TRUE(waitUntilRunning(p));
        ASSERT_TRUE(TestSupport::waitUntil([&] { return device->frames().size() > before + 2; }))
            << "the strip never followed the screen";
        ASSERT_TRUE(terminate(p));
        EXPECT_EQ(p->exitCode(), 0);
        const QByteArray err = p->readAllStandardError();
        EXPECT_FALSE(err.contains("log4cplus:")) << err.toStdString();
        // The strip still got its black frame and its port back.
        EXPECT_TRUE(err.contains("The port is released, the black buffer is writeen: true"))
            << err.toStdString();
    }
}

} // namespace
