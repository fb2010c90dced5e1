#include "GlimoraProcess.h"
#include "TestSupport.h"
#include "X11DesktopClient.h"
#include "XKeyboardClient.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>

#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <memory>

namespace {

constexpr int kWindowTimeoutMs = TestSupport::kWaitMs;

QImage screenArea(const QRect &area) {
    return QGuiApplication::primaryScreen()
        ->grabWindow(0, area.x(), area.y(), area.width(), area.height())
        .toImage();
}

void saveArtifact(const QImage &image, const QString &name) {
    const QString folder = qEnvironmentVariable("GLIMORA_TEST_ARTIFACTS");
    if (!folder.isEmpty()) {
        QDir().mkpath(folder);
        image.save(folder + "/" + name + ".png");
    }
}

// The real program on the test desktop, with nothing plugged in, used with the mouse and the
// keyboard: the tray's settings entry, the language list.
class SettingsEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_home.isValid());
        ASSERT_TRUE(m_desktop.isConnected());
        ASSERT_TRUE(m_keyboard.isConnected());
        m_env = TestSupport::privateHomeEnvironment(m_home.path());
        m_env.insert("GLIMORA_SERIAL_PORTS", "");
        // A Chinese desktop: the first start speaks Chinese.
        m_env.insert("LANG", "zh_CN.UTF-8");
        m_env.insert("LC_ALL", "zh_CN.UTF-8");
    }
    void startProgram() {
        m_program = std::make_unique<GlimoraProcess>(m_env);
        ASSERT_TRUE(m_program->start());
        ASSERT_TRUE(TestSupport::waitUntil(
            [&] {
                return m_desktop.clientWindow("Glimora").id != XCB_WINDOW_NONE &&
                       !m_desktop.trayIcon("Glimora").isEmpty();
            },
            kWindowTimeoutMs))
            << "window: " << (m_desktop.clientWindow("Glimora").id != XCB_WINDOW_NONE)
            << ", tray icon: " << !m_desktop.trayIcon("Glimora").isEmpty();
        TestSupport::spin(500);
    }
    void stopProgram() { EXPECT_TRUE(m_program->stop()); }

    // Right-clicks the tray icon and takes the menu's first entry with the keyboard.
    void openSettingsFromTheTray(const QString &expectedTitle) {
        const QRect icon = m_desktop.trayIcon("Glimora");
        ASSERT_FALSE(icon.isEmpty());
        m_desktop.click(icon.center(), 3);
        TestSupport::spin(700); // the menu takes the keyboard when it shows
        m_keyboard.type({XK_Down, 0});
        m_keyboard.type({XK_Return, 0});
        ASSERT_TRUE(TestSupport::waitUntil(
            [&] { return m_desktop.clientWindow(expectedTitle).id != XCB_WINDOW_NONE; },
            kWindowTimeoutMs))
            << "no window titled " << expectedTitle.toStdString();
        ASSERT_TRUE(TestSupport::waitUntil(
            [&] { return m_desktop.activeWindow().title == expectedTitle; }, kWindowTimeoutMs));
        TestSupport::spin(500);
    }

    QJsonObject savedGlobal() const {
        QFile file(m_home.path() + "/config/Glimora/global.json");
        return file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).object()
                                              : QJsonObject();
    }

    QTemporaryDir m_home;
    QProcessEnvironment m_env;
    X11DesktopClient m_desktop;
    XKeyboardClient m_keyboard;
    std::unique_ptr<GlimoraProcess> m_program;
};

TEST_F(SettingsEndToEnd, TheTrayOpensTheSettingsWhereEnglishTakesOverAtOnceAndStays) {
    startProgram();
    const QRect mainWindow = m_desktop.clientWindow("Glimora").geometry;
    // The window's title bar with its buttons, which carry translated texts.
    const QRect titleBar(mainWindow.topLeft(), QSize(mainWindow.width(), 50));
    const QImage chineseTitleBar = screenArea(titleBar);

    openSettingsFromTheTray("设置");
    saveArtifact(screenArea(QGuiApplication::primaryScreen()->geometry()), "e2e-settings-zh");

    // The language list has the keyboard: the next entry after "中文" is English.
    m_keyboard.type({XK_Down, 0});
    ASSERT_TRUE(TestSupport::waitUntil(
        [&] { return m_desktop.clientWindow("Settings").id != XCB_WINDOW_NONE; },
        kWindowTimeoutMs));
    // The main window behind the dialog is in English too, while the dialog is still open.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return screenArea(titleBar) != chineseTitleBar; },
                                       kWindowTimeoutMs));
    TestSupport::spin(500);
    saveArtifact(screenArea(QGuiApplication::primaryScreen()->geometry()), "e2e-settings-en");
    EXPECT_EQ(savedGlobal().value("language").toString(), "en");

    // Escape closes the dialog; the program goes on.
    m_keyboard.type({XK_Escape, 0});
    ASSERT_TRUE(TestSupport::waitUntil(
        [&] { return m_desktop.clientWindow("Settings").id == XCB_WINDOW_NONE; },
        kWindowTimeoutMs));
    EXPECT_EQ(m_program->process().state(), QProcess::Running);
    stopProgram();

    // The next start speaks English although the desktop is Chinese.
    startProgram();
    EXPECT_NE(screenArea(titleBar), chineseTitleBar);
    openSettingsFromTheTray("Settings");
    m_keyboard.type({XK_Escape, 0});
    stopProgram();
}

} // namespace
