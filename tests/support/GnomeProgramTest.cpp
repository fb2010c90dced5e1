#include "GnomeProgramTest.h"

#include "GlimoraProcess.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>

void GnomeProgramTest::SetUpTestSuite() {
    s_desktop = GnomeDesktop::startForSuite(true);
}

void GnomeProgramTest::TearDownTestSuite() {
    s_desktop.reset();
}

void GnomeProgramTest::SetUp() {
    ASSERT_NE(s_desktop, nullptr) << "no GNOME desktop";
    ASSERT_TRUE(m_home.isValid());
    m_env = TestSupport::privateHomeEnvironment(m_home.path());
    useDesktop(s_desktop.get());
}

void GnomeProgramTest::TearDown() {
    if (m_program) {
        GlimoraProcess::end(*m_program);
    }
    for (auto &window : m_windows) {
        GlimoraProcess::end(*window);
    }
}

void GnomeProgramTest::useDesktop(GnomeDesktop *desktop) {
    m_desktop = desktop;
    const QProcessEnvironment environment = desktop->environment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS",
                             "XDG_CURRENT_DESKTOP", "XDG_SESSION_TYPE"}) {
        m_env.insert(name, environment.value(name));
    }
    m_env.remove("PULSE_SERVER");
}

void GnomeProgramTest::start() {
    m_program = std::make_unique<QProcess>();
    ASSERT_TRUE(GlimoraProcess::start(*m_program, m_env, {"--auto_startup"}));
}

void GnomeProgramTest::stop() {
    EXPECT_TRUE(GlimoraProcess::stop(*m_program));
    m_program.reset();
}

QProcess *GnomeProgramTest::openWindow(const QString &platform, const QString &colour) {
    auto window = std::make_unique<QProcess>();
    QProcessEnvironment env = m_desktop->environment();
    env.insert("QT_QPA_PLATFORM", platform);
    window->setProcessEnvironment(env);
    window->setProcessChannelMode(QProcess::ForwardedChannels);
    window->start(TestSupport::binDir() + "/../tests/colour_window", {colour});
    window->waitForStarted(TestSupport::kWaitMs);
    m_windows.push_back(std::move(window));
    return m_windows.back().get();
}

void GnomeProgramTest::paint(QProcess *window, const QString &colour) {
    window->write((colour + "\n").toLatin1());
    window->waitForBytesWritten(TestSupport::kWaitMs);
}

QByteArray GnomeProgramTest::logged() const {
    QByteArray text;
    const QString folder = m_home.path() + "/config/Glimora/logs";
    for (const QString &name : QDir(folder).entryList({"*.log"}, QDir::Files)) {
        QFile log(folder + "/" + name);
        if (log.open(QIODevice::ReadOnly)) {
            text += log.readAll();
        }
    }
    return text;
}

::testing::AssertionResult GnomeProgramTest::startAndShare(int monitors) {
    start();
    if (HasFatalFailure()) {
        return ::testing::AssertionFailure() << "the program did not start";
    }
    const QRect dialog = shareDialog().waitForIt();
    if (!dialog.isValid()) {
        return ::testing::AssertionFailure()
               << "no share dialog came; the log: " << logged().toStdString();
    }
    QString why;
    if (!shareDialog().share(dialog, monitors, &why)) {
        return ::testing::AssertionFailure()
               << "the monitors could not be picked: " << why.toStdString();
    }
    return ::testing::AssertionSuccess();
}
