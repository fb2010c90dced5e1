#include "DesktopWindows.h"
#include "FakeSerialDevice.h"
#include "GlimoraProcess.h"
#include "TestSupport.h"
#include "XKeyboardClient.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>

#include <X11/keysym.h>
#include <gtest/gtest.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <memory>

namespace {

constexpr quint16 kHotkeyModifiers =
    XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_SHIFT; // ctrl+alt+shift

// Where the program's tray icon is on the screen: the small window of that process that the
// tray host shows. A null point while there is none.
QPoint trayIconCentre(qint64 pid) {
    QPoint centre;
    xcb_connection_t *c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return centre;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    xcb_intern_atom_reply_t *pidAtom = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, strlen("_NET_WM_PID"), "_NET_WM_PID"), nullptr);
    const xcb_atom_t wmPid = pidAtom ? pidAtom->atom : xcb_atom_t(XCB_ATOM_NONE);
    free(pidAtom);
    QVector<xcb_window_t> pending{root};
    while (!pending.isEmpty() && centre.isNull()) {
        const xcb_window_t window = pending.takeLast();
        if (xcb_query_tree_reply_t *tree =
                xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr)) {
            const xcb_window_t *children = xcb_query_tree_children(tree);
            pending +=
                QVector<xcb_window_t>(children, children + xcb_query_tree_children_length(tree));
            free(tree);
        }
        xcb_get_property_reply_t *owner = xcb_get_property_reply(
            c, xcb_get_property(c, 0, window, wmPid, XCB_ATOM_CARDINAL, 0, 1), nullptr);
        const bool ours = owner && xcb_get_property_value_length(owner) == 4 &&
                          *static_cast<uint32_t *>(xcb_get_property_value(owner)) == pid;
        free(owner);
        xcb_get_window_attributes_reply_t *attributes =
            xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr);
        const bool shown = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
        free(attributes);
        xcb_get_geometry_reply_t *geometry =
            xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr);
        xcb_translate_coordinates_reply_t *at = xcb_translate_coordinates_reply(
            c, xcb_translate_coordinates(c, window, root, 0, 0), nullptr);
        if (ours && shown && geometry && at && geometry->width <= 64 && geometry->height <= 64) {
            centre = QPoint(at->dst_x + geometry->width / 2, at->dst_y + geometry->height / 2);
        }
        free(geometry);
        free(at);
    }
    xcb_disconnect(c);
    return centre;
}

// A click of the real pointer, as a user's mouse gives it.
void clickAt(const QPoint &at, uint8_t button) {
    xcb_connection_t *c = xcb_connect(nullptr, nullptr);
    if (!xcb_connection_has_error(c)) {
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
        xcb_test_fake_input(c, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root, int16_t(at.x()),
                            int16_t(at.y()), 0);
        xcb_test_fake_input(c, XCB_BUTTON_PRESS, button, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_test_fake_input(c, XCB_BUTTON_RELEASE, button, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    }
    xcb_disconnect(c);
}

// The virtual strip tool, headless: one line per frame it took off the line.
class VirtualStrip {
public:
    bool start() {
        m_process.setProgram(TestSupport::binDir() + "/ledsim");
        m_process.setArguments({"--headless", "--model", "GM6120", "--serial", "00C0FFEE"});
        m_process.start();
        if (!m_process.waitForStarted(TestSupport::kWaitMs) ||
            !TestSupport::waitUntil([&] { return m_process.canReadLine(); })) {
            return false;
        }
        m_tty = QString::fromLocal8Bit(m_process.readLine()).trimmed();
        return !m_tty.isEmpty();
    }
    ~VirtualStrip() {
        m_process.terminate();
        if (!m_process.waitForFinished(TestSupport::kWaitMs)) {
            m_process.kill();
            m_process.waitForFinished(TestSupport::kWaitMs);
        }
    }
    QString tty() const { return m_tty; }
    // Waits for a frame whose first LED has the colour ("#rrggbb").
    bool waitForFirstColour(const QString &colour, int timeoutMs = TestSupport::kWaitMs) {
        return TestSupport::waitUntil(
            [&] {
                while (m_process.canReadLine()) {
                    const QString line = QString::fromLocal8Bit(m_process.readLine());
                    const QStringList parts = line.split(' ', Qt::SkipEmptyParts);
                    const int first = parts.indexOf("first");
                    if (first >= 0 && first + 1 < parts.size()) {
                        m_lastColour = parts.at(first + 1);
                    }
                }
                return m_lastColour == colour;
            },
            timeoutMs);
    }
    QString lastColour() const { return m_lastColour; }

private:
    QProcess m_process;
    QString m_tty;
    QString m_lastColour;
};

bool uniformPayload(const QByteArray &frame, int leds, uint8_t value) {
    if (frame.size() != 6 + leds * 3) {
        return false;
    }
    for (int i = 6; i < frame.size(); ++i) {
        if (static_cast<uint8_t>(frame.at(i)) != value) {
            return false;
        }
    }
    return true;
}

// The real program on the test desktop, driving the virtual strip and a strip whose model has
// no stored LED count, operated the way a person does: the dialog and the global hotkeys.
class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_home.isValid());
        ASSERT_TRUE(m_strip.start());
        ASSERT_TRUE(m_device.open(m_home.path() + "/uncounted-strip"));
        m_env = TestSupport::privateHomeEnvironment(m_home.path());
        m_env.insert("LANG", "en_US.UTF-8");
        m_env.insert("GLIMORA_SERIAL_PORTS", m_strip.tty() + ":" + m_device.portName());
    }
    void startProgram() {
        m_program = std::make_unique<GlimoraProcess>(m_env);
        ASSERT_TRUE(m_program->start());
    }
    void stopProgram() { EXPECT_TRUE(m_program->stop()); }
    bool waitForDeviceFrame(int leds, uint8_t value) {
        return TestSupport::waitUntil([&] {
            const auto frames = m_device.frames();
            return !frames.isEmpty() && uniformPayload(frames.last().bytes, leds, value);
        });
    }
    void pressHotkey(xcb_keysym_t key) { m_keyboard.type({key, kHotkeyModifiers}); }

    QTemporaryDir m_home;
    QProcessEnvironment m_env;
    VirtualStrip m_strip;
    FakeSerialDevice m_device{FakeSerialDevice::Script::Right, "GM7000", QByteArray::fromHex("77")};
    XKeyboardClient m_keyboard;
    std::unique_ptr<GlimoraProcess> m_program;
};

TEST_F(EndToEnd, StripsLightUpFollowTheHotkeysAndKeepTheirSettings) {
    ASSERT_TRUE(m_keyboard.isConnected());
    startProgram();

    // The virtual strip has its count from the model's defaults: white at the default
    // brightness straight away.
    EXPECT_TRUE(m_strip.waitForFirstColour("#cccccc")) << m_strip.lastColour().toStdString();

    // The other strip has none: the program asks, the person types 45 and confirms.
    // Typing goes to the window with the keyboard: wait until that is the dialog.
    ASSERT_TRUE(TestSupport::waitUntil([] { return desktopWindows().active == "Strip setup"; }))
        << desktopWindows().titles.join(", ").toStdString();
    TestSupport::spin(300);
    saveScreen("e2e-led-count-dialog");
    m_keyboard.type({XK_a, XCB_MOD_MASK_CONTROL});
    m_keyboard.type({XK_4, 0});
    m_keyboard.type({XK_5, 0});
    m_keyboard.type({XK_Return, 0});
    EXPECT_TRUE(waitForDeviceFrame(45, 204));
    TestSupport::spin(300);
    saveScreen("e2e-home-page");

    pressHotkey(XK_F10); // everything off
    EXPECT_TRUE(m_strip.waitForFirstColour("#000000"));
    EXPECT_TRUE(waitForDeviceFrame(45, 0));
    pressHotkey(XK_F10); // and on again
    EXPECT_TRUE(m_strip.waitForFirstColour("#cccccc"));
    pressHotkey(XK_Up); // brightness 0.9
    EXPECT_TRUE(m_strip.waitForFirstColour("#e5e5e5")) << m_strip.lastColour().toStdString();
    EXPECT_TRUE(waitForDeviceFrame(45, 229));

    stopProgram();

    // The next start restores the count and the brightness without asking.
    m_device.resetObservations();
    startProgram();
    EXPECT_TRUE(m_strip.waitForFirstColour("#e5e5e5")) << m_strip.lastColour().toStdString();
    EXPECT_TRUE(waitForDeviceFrame(45, 229));
    EXPECT_FALSE(desktopWindows().titles.contains("Strip setup"));
    stopProgram();
}

// Started with the desktop session (automatic start) the program lives in the tray only; a
// second start brings its window onto the desktop and leaves quietly.
TEST(EndToEndStart, AnAutomaticStartStaysInTheTrayUntilTheProgramIsStartedAgain) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    QProcessEnvironment env = TestSupport::privateHomeEnvironment(home.path());
    env.insert("GLIMORA_SERIAL_PORTS", "");
    const QString socket = home.path() + "/runtime/GlimoraSingleApp.socket";

    GlimoraProcess first(env);
    ASSERT_TRUE(first.start({"--auto_startup"}));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return QFile::exists(socket); }));
    TestSupport::spin(500);
    EXPECT_FALSE(desktopWindows().titles.contains("Glimora"))
        << desktopWindows().titles.join(", ").toStdString();

    GlimoraProcess second(env);
    ASSERT_TRUE(second.start());
    ASSERT_TRUE(second.process().waitForFinished(TestSupport::kWaitMs));
    EXPECT_EQ(second.process().exitCode(), 0);
    EXPECT_TRUE(TestSupport::waitUntil([] { return desktopWindows().titles.contains("Glimora"); }))
        << desktopWindows().titles.join(", ").toStdString();

    EXPECT_TRUE(first.stop());
}

// The tray menu's exit entry ends the program the way a signal does: the strip goes dark.
TEST(EndToEndStart, ExitFromTheTrayLeavesTheStripDark) {
    XKeyboardClient keyboard;
    ASSERT_TRUE(keyboard.isConnected());
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    FakeSerialDevice device(FakeSerialDevice::Script::Right, "GM6120",
                            QByteArray::fromHex("6120AA02"));
    ASSERT_TRUE(device.open(home.path() + "/ttyStrip"));
    QProcessEnvironment env = TestSupport::privateHomeEnvironment(home.path());
    env.insert("GLIMORA_SERIAL_PORTS", device.portName());
    GlimoraProcess glimora(env);
    QProcess &program = glimora.process();
    program.setProcessChannelMode(QProcess::ForwardedOutputChannel);
    ASSERT_TRUE(glimora.start({"--auto_startup"}));
    ASSERT_TRUE(TestSupport::waitUntil([&] {
        const auto frames = device.frames();
        return !frames.isEmpty() && !uniformPayload(frames.last().bytes, 120, 0);
    })) << "the strip never lit";

    QPoint icon;
    ASSERT_TRUE(TestSupport::waitUntil(
        [&] { return !(icon = trayIconCentre(program.processId())).isNull(); }));
    clickAt(icon, 3);
    TestSupport::spin(500);    // the menu opens and takes the keyboard
    keyboard.type({XK_Up, 0}); // the last entry: exit
    keyboard.type({XK_Return, 0});
    ASSERT_TRUE(program.waitForFinished(TestSupport::kWaitMs));
    EXPECT_EQ(program.exitCode(), 0);
    // The device reads at the wire's pace: the black frame may still be on the line when the
    // program has gone.
    TestSupport::waitUntil([&] {
        const auto frames = device.frames();
        return !frames.isEmpty() && uniformPayload(frames.last().bytes, 120, 0);
    });
    const auto frames = device.frames();
    ASSERT_FALSE(frames.isEmpty());
    EXPECT_TRUE(uniformPayload(frames.last().bytes, 120, 0))
        << frames.last().bytes.toHex().left(60).data();
    const QByteArray log = program.readAllStandardError();
    EXPECT_TRUE(log.contains("The Application has been requested to exit by clicking on the tray"));
    EXPECT_TRUE(log.contains("The port is released, the black buffer is writeen: true"));
}

} // namespace
