// The real program's window and its tray icon on a desktop of the test's own: an X server with a
// window manager, and either no tray at all, an X11 tray that comes and goes, or a notification
// area that lives on the session bus as a desktop's panel does.
#include "GlimoraProcess.h"
#include "TestSupport.h"
#include "X11DesktopClient.h"
#include "XServerProcess.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace {

// The main window is far larger than any message box the program shows under the same title.
constexpr int kMainWindowMinWidth = 800;

class Tray : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_home.isValid());
        ASSERT_TRUE(m_server.start(
            "Xvfb", {"-screen", "0", "1920x1080x24", "-nolisten", "tcp", "-noreset"}))
            << m_server.errors().toStdString();
        m_env = TestSupport::privateHomeEnvironment(m_home.path());
        m_env.insert("DISPLAY", m_server.display());
        m_env.insert("GLIMORA_SERIAL_PORTS", "");

        // A bus of the test's own: nobody else's notification area is on it.
        const QString socket = m_home.path() + "/bus";
        m_bus.start("dbus-daemon", {"--session", "--nofork", "--nopidfile", "--print-address=1",
                                    "--address=unix:path=" + socket});
        ASSERT_TRUE(m_bus.waitForStarted(TestSupport::kWaitMs));
        ASSERT_TRUE(TestSupport::waitUntil([&] { return m_bus.canReadLine(); }))
            << "the bus never listened";
        m_busAddress = "unix:path=" + socket;
        m_env.insert("DBUS_SESSION_BUS_ADDRESS", m_busAddress);

        m_windowManager.setProcessEnvironment(m_env);
        m_windowManager.start("openbox", {"--sm-disable"});
        ASSERT_TRUE(m_windowManager.waitForStarted(TestSupport::kWaitMs));
        m_desktop = std::make_unique<X11DesktopClient>(m_server.display());
        ASSERT_TRUE(m_desktop->isConnected());
        ASSERT_TRUE(TestSupport::waitUntil([&] { return m_desktop->hasWindowManager(); }))
            << "the window manager never came up";
    }

    void TearDown() override {
        for (QProcess *helper : {&m_trayHost, &m_windowManager, &m_bus}) {
            helper->terminate();
            if (!helper->waitForFinished(TestSupport::kWaitMs)) {
                helper->kill();
                helper->waitForFinished(TestSupport::kWaitMs);
            }
        }
    }

    QString configFolder() const { return m_home.path() + "/config/Glimora"; }

    std::unique_ptr<GlimoraProcess> startGlimora(const QStringList &arguments) {
        auto glimora = std::make_unique<GlimoraProcess>(m_env);
        EXPECT_TRUE(glimora->start(arguments));
        return glimora;
    }

    // The program's main window as the window manager lists it; no id while it lists none.
    X11DesktopClient::Window mainWindow() {
        for (const X11DesktopClient::Window &window : m_desktop->clientWindows()) {
            if (window.title == "Glimora" && window.geometry.width() >= kMainWindowMinWidth) {
                return window;
            }
        }
        return {};
    }

    // Every line of the program's logs so far.
    QByteArray logged() const {
        QByteArray lines;
        QDirIterator logs(configFolder() + "/logs", {"*.log"}, QDir::Files,
                          QDirIterator::Subdirectories);
        while (logs.hasNext()) {
            QFile log(logs.next());
            if (log.open(QIODevice::ReadOnly)) {
                lines += log.readAll();
            }
        }
        return lines;
    }

    // What a failed wait on the window reports: what the desktop lists, and the program.
    std::string whatIsThere(GlimoraProcess &glimora) {
        QString listed;
        for (const X11DesktopClient::Window &window : m_desktop->clientWindows()) {
            listed += QStringLiteral("\"%1\" %2x%3%4; ")
                          .arg(window.title)
                          .arg(window.geometry.width())
                          .arg(window.geometry.height())
                          .arg(m_desktop->isMinimised(window.id) ? " minimised" : "");
        }
        return ("the window manager lists: " + listed + "\n" + glimora.report()).toStdString();
    }

    QTemporaryDir m_home;
    XServerProcess m_server;
    QProcessEnvironment m_env;
    QProcess m_bus;
    QString m_busAddress;
    QProcess m_windowManager;
    QProcess m_trayHost;
    std::unique_ptr<X11DesktopClient> m_desktop;
};

// Without a tray a hidden window could not be found again: closing minimises it, the program
// runs on, and the window comes back from the task bar. Once an X11 tray is there, closing hides
// the window into it; when that tray goes, the hidden window comes back minimised.
TEST_F(Tray, WithoutATrayTheClosedWindowIsMinimisedAndFoundAgain) {
    std::unique_ptr<GlimoraProcess> glimora = startGlimora({});
    QProcess &program = glimora->process();
    X11DesktopClient::Window window;
    ASSERT_TRUE(TestSupport::waitUntil([&] {
        window = mainWindow();
        return window.id != XCB_WINDOW_NONE && !m_desktop->isMinimised(window.id);
    })) << whatIsThere(*glimora);

    m_desktop->askToClose(window.id);
    EXPECT_TRUE(TestSupport::waitUntil([&] { return m_desktop->isMinimised(mainWindow().id); }))
        << "the closed window was not minimised: " << whatIsThere(*glimora);
    EXPECT_EQ(program.state(), QProcess::Running);

    m_desktop->activate(mainWindow().id);
    EXPECT_TRUE(TestSupport::waitUntil([&] {
        const X11DesktopClient::Window found = mainWindow();
        return found.id != XCB_WINDOW_NONE && !m_desktop->isMinimised(found.id);
    })) << "the minimised window did not come back: "
        << whatIsThere(*glimora);

    m_trayHost.setProcessEnvironment(m_env);
    m_trayHost.start("trayer", {"--edge", "bottom", "--align", "right", "--widthtype", "request",
                                "--height", "24"});
    ASSERT_TRUE(m_trayHost.waitForStarted(TestSupport::kWaitMs));
    ASSERT_TRUE(TestSupport::waitUntil([&] {
        return logged().contains("[TrayAvailability]: A system tray is there now");
    })) << "the program never saw the tray arrive: "
        << whatIsThere(*glimora);
    m_desktop->askToClose(mainWindow().id);
    EXPECT_TRUE(TestSupport::waitUntil([&] { return mainWindow().id == XCB_WINDOW_NONE; }))
        << "the window was not hidden into the tray: " << whatIsThere(*glimora);
    EXPECT_EQ(program.state(), QProcess::Running);

    m_trayHost.terminate();
    ASSERT_TRUE(m_trayHost.waitForFinished(TestSupport::kWaitMs));
    EXPECT_TRUE(TestSupport::waitUntil([&] {
        const X11DesktopClient::Window found = mainWindow();
        return found.id != XCB_WINDOW_NONE && m_desktop->isMinimised(found.id);
    })) << "the window hidden in the tray that went did not come back minimised: "
        << whatIsThere(*glimora);
    EXPECT_TRUE(glimora->stop());
}

// Started with the session on a desktop without a tray, the window waits in the task bar; the
// user's own start of the program (from the menu) then opens it.
TEST_F(Tray, WithoutATrayAStartWithTheSessionShowsTheWindowMinimised) {
    std::unique_ptr<GlimoraProcess> glimora = startGlimora({"--auto_startup"});
    EXPECT_TRUE(TestSupport::waitUntil([&] {
        const X11DesktopClient::Window found = mainWindow();
        return found.id != XCB_WINDOW_NONE && m_desktop->isMinimised(found.id);
    })) << whatIsThere(*glimora);

    std::unique_ptr<GlimoraProcess> second = startGlimora({});
    EXPECT_TRUE(GlimoraProcess::waitForEnd(second->process(), TestSupport::kWaitMs))
        << "the second start did not hand over to the running program";
    EXPECT_TRUE(TestSupport::waitUntil([&] {
        const X11DesktopClient::Window found = mainWindow();
        return found.id != XCB_WINDOW_NONE && !m_desktop->isMinimised(found.id);
    })) << "a second start did not open the window: "
        << whatIsThere(*glimora);
    EXPECT_TRUE(glimora->stop());
}

// A notification area in a desktop's panel reports a click on the icon as one activation, never
// as a double click: that one activation opens the window hidden there.
TEST_F(Tray, OneActivationFromAPanelsNotificationAreaOpensTheWindow) {
    m_trayHost.setProcessEnvironment(m_env);
    m_trayHost.start(GLIMORA_STATUS_NOTIFIER_HOST, QStringList());
    QByteArray hostSaid;
    const auto hostSays = [&](const QByteArray &line) {
        hostSaid += m_trayHost.readAllStandardOutput();
        return hostSaid.contains(line);
    };
    ASSERT_TRUE(TestSupport::waitUntil([&] { return hostSays("ready\n"); }))
        << "the notification area never took the bus: " << hostSaid.data();

    std::unique_ptr<GlimoraProcess> glimora = startGlimora({"--auto_startup"});
    const QRegularExpression registeredLine("(^|\\n)registered (\\S+)\\n");
    ASSERT_TRUE(TestSupport::waitUntil([&] {
        hostSays(QByteArray());
        return registeredLine.match(QString::fromLatin1(hostSaid)).hasMatch();
    })) << "the tray icon never reached the notification area: "
        << hostSaid.data() << whatIsThere(*glimora);
    const QString item = registeredLine.match(QString::fromLatin1(hostSaid)).captured(2);
    EXPECT_EQ(mainWindow().id, XCB_WINDOW_NONE) << "a start with the session showed the window";

    QDBusConnection bus = QDBusConnection::connectToBus(m_busAddress, "tray-test-panel");
    ASSERT_TRUE(bus.isConnected()) << bus.lastError().message().toStdString();
    QDBusMessage activate = QDBusMessage::createMethodCall(
        item, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate");
    activate << 0 << 0;
    const QDBusMessage answer = bus.call(activate, QDBus::Block, TestSupport::kWaitMs);
    EXPECT_NE(answer.type(), QDBusMessage::ErrorMessage) << answer.errorMessage().toStdString();
    QDBusConnection::disconnectFromBus("tray-test-panel");

    EXPECT_TRUE(TestSupport::waitUntil([&] {
        const X11DesktopClient::Window found = mainWindow();
        return found.id != XCB_WINDOW_NONE && !m_desktop->isMinimised(found.id);
    })) << "one activation did not open the window: "
        << whatIsThere(*glimora);
    EXPECT_TRUE(TestSupport::waitUntil([&] {
        return logged().contains("The MainWindow has been displayed by clicking on the tray");
    })) << "the user's action was not logged";
    EXPECT_TRUE(glimora->stop());
}

} // namespace
