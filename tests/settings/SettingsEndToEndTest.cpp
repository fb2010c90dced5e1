#include "FakeSerialDevice.h"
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

#include <algorithm>
#include <memory>

namespace {

constexpr int kWindowTimeoutMs = TestSupport::kWaitMs;

QImage screenArea(const QRect &area) {
    return QGuiApplication::primaryScreen()
        ->grabWindow(0, area.x(), area.y(), area.width(), area.height())
        .toImage();
}

void saveArtifact(const QImage &image, const QString &name) {
    const QString path = TestSupport::artifactPath(name + ".png");
    if (!path.isEmpty()) {
        image.save(path);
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

// "Restore defaults", answered Yes, ends the program; the next start is a clean one, after
// which every setting is at its default, whatever the run that restored them had read at its
// start: a rebound on/off hotkey, gamma, the switches, the contact, the language, the capture
// mode. The keys are pressed on the keyboard and their effect seen on a strip.
TEST_F(SettingsEndToEnd, RestoredDefaultsHoldAfterTheRestart) {
    const QString folder = m_home.path() + "/config/Glimora";
    QDir().mkpath(folder);
    {
        // As an earlier run left them after the user changed them.
        QFile global(folder + "/global.json");
        ASSERT_TRUE(global.open(QIODevice::WriteOnly));
        global.write(R"({"language": "en",
            "runtime": {"gama": 1.5, "screenEditEnable": true, "screenshotEnable": true,
                        "loopLogEnable": true},
            "userContactInfo": "someone@example.org", "screenCaptureMode": 1,
            "hotkeyBinding": {"com_glimora_hotkey_turnOffOn": "Ctrl+Alt+Shift+F9"}})");
    }
    // A model that comes with its LED count, so no dialog waits after the reset.
    FakeSerialDevice device(FakeSerialDevice::Script::Right, "GM6120",
                            QByteArray::fromHex("6120AB01"));
    ASSERT_TRUE(device.open(m_home.path() + "/ttyStrip"));
    m_env.insert("GLIMORA_SERIAL_PORTS", device.portName());
    const quint16 modifiers = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_SHIFT;
    const XKeyboardClient::Combo rebound{XK_F9, modifiers};
    const XKeyboardClient::Combo standard{XK_F10, modifiers};
    auto stripIsDark = [&](bool dark) {
        const auto frames = device.frames();
        return !frames.isEmpty() && frames.last().bytes.size() > 6 &&
               std::all_of(frames.last().bytes.begin() + 6, frames.last().bytes.end(),
                           [](char byte) { return byte == 0; }) == dark;
    };

    // The rebound key is the program's, the default one free; the rebound key switches off.
    startProgram();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return stripIsDark(false); }, kWindowTimeoutMs))
        << "the strip never lit";
    EXPECT_FALSE(m_keyboard.isFree(rebound));
    EXPECT_TRUE(m_keyboard.isFree(standard));
    m_keyboard.type(rebound);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return stripIsDark(true); }, kWindowTimeoutMs));

    // The language list has the keyboard; two steps on is "Restore defaults", whose question
    // takes Yes with Enter.
    openSettingsFromTheTray("Settings");
    m_keyboard.type({XK_Tab, 0});
    m_keyboard.type({XK_Tab, 0});
    TestSupport::spin(300);
    saveArtifact(screenArea(QGuiApplication::primaryScreen()->geometry()),
                 "e2e-restore-defaults-en");
    m_keyboard.type({XK_space, 0});
    ASSERT_TRUE(TestSupport::waitUntil([&] { return m_desktop.activeWindow().title == "Glimora"; },
                                       kWindowTimeoutMs))
        << "no question";
    TestSupport::spin(500);
    saveArtifact(screenArea(QGuiApplication::primaryScreen()->geometry()),
                 "e2e-restore-defaults-question-en");
    m_keyboard.type({XK_Return, 0});
    ASSERT_TRUE(m_program->process().waitForFinished(kWindowTimeoutMs));
    EXPECT_EQ(m_program->process().exitCode(), 0);

    // The clean start: the default key is the program's and switches, the old one is free.
    device.resetObservations();
    startProgram();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return stripIsDark(false); }, kWindowTimeoutMs))
        << "the strip never lit after the reset";
    EXPECT_TRUE(m_keyboard.isFree(rebound));
    EXPECT_FALSE(m_keyboard.isFree(standard));
    m_keyboard.type(rebound);
    m_keyboard.type(standard);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return stripIsDark(true); }, kWindowTimeoutMs));
    m_keyboard.type(standard);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return stripIsDark(false); }, kWindowTimeoutMs));

    // The desktop's language again.
    openSettingsFromTheTray("设置");
    saveArtifact(screenArea(QGuiApplication::primaryScreen()->geometry()),
                 "e2e-after-restore-defaults-zh");
    m_keyboard.type({XK_Escape, 0});
    stopProgram();

    const QJsonObject global = savedGlobal();
    EXPECT_EQ(global.value("language").toString(), "zh");
    EXPECT_FALSE(global.contains("runtime")) << QJsonDocument(global).toJson().constData();
    EXPECT_TRUE(global.value("userContactInfo").toString().isEmpty());
    EXPECT_EQ(global.value("screenCaptureMode").toInt(0), 0);
    EXPECT_EQ(global.value("hotkeyBinding").toObject().value("com_glimora_hotkey_turnOffOn"),
              QJsonValue("Ctrl+Alt+Shift+F10"));
}

} // namespace
