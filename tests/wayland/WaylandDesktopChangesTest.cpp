#include "FakeSerialDevice.h"
#include "GnomeDesktop.h"
#include "GnomeProgramTest.h"
#include "StoppedBusPeer.h"
#include "StripFrame.h"
#include "TestSupport.h"
#include "XKeyboardClient.h"

#include <QDBusConnection>
#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>

#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <memory>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const QString kConfig = QStringLiteral("/config/Glimora");
const char *const kGranted = "[ScreenCastPortal]: the screen is shared";
const char *const kResuming = "[ScreenCastPortal]: the desktop ended the screen sharing: sharing "
                              "again";
const char *const kAsking = "[ScreenCastPortal]: asking the desktop";
const char *const kRefused = "[ScreenCastPortal]: the user refused";
const char *const kUserStop = "the user stopped it";
const char *const kNextGroup =
    "[GlimoraApp]: The hotkey action has executed:  \"com_glimora_hotkey_nextEffect\"";
// How long the portal stays stopped: as long as the bound of a portal call, so that a call the
// main thread waited on would hold it up for the whole stop.
constexpr int kPortalStopMs = 30000;
// A colour strip gets a frame at least every 800 ms (the keep-alive); a gap of a third of the stop
// is no load's doing but a main thread held up by the stopped portal.
constexpr int kLongestColourGapMs = kPortalStopMs / 3;
constexpr quint16 kHotkeyModifiers =
    XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_SHIFT; // ctrl+alt+shift

using Rgb = StripFrame::Rgb;

// The real program on a headless GNOME desktop driving two strips: one bound to screen sync, one
// to a plain colour, while the desktop under the share changes.
class WaylandDesktopChanges : public GnomeProgramTest {
protected:
    void SetUp() override {
        GnomeProgramTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        ASSERT_TRUE(m_screenStrip.open(m_home.path() + "/screen-strip"));
        ASSERT_TRUE(m_colourStrip.open(m_home.path() + "/colour-strip"));
        m_env.insert("GLIMORA_SERIAL_PORTS",
                     m_screenStrip.portName() + ":" + m_colourStrip.portName());
        ASSERT_TRUE(TestSupport::writeStripSettings(m_home.path() + kConfig, "GM5100:51AB", kLeds,
                                                    "com.glimora.screenSync.fullScreen", {30, 30}));
        ASSERT_TRUE(TestSupport::writeStripSettings(m_home.path() + kConfig, "GM5100:52CD", kLeds,
                                                    "com.glimora.singleColor.singleColor1"));
    }
    // Until the desktop's view shows the window (a channel a step off counts: the compositor's
    // colour conversion may round it).
    bool waitForScreen(QRgb colour) {
        return TestSupport::waitUntil([&] {
            const QImage screen = m_desktop->screen();
            if (screen.isNull()) {
                return false;
            }
            const QRgb seen = screen.pixel(screen.width() / 2, 10);
            return std::abs(qRed(seen) - qRed(colour)) <= 2 &&
                   std::abs(qGreen(seen) - qGreen(colour)) <= 2 &&
                   std::abs(qBlue(seen) - qBlue(colour)) <= 2;
        });
    }

    // Whether a refusal was stored anywhere in the program's settings.
    bool declinedStored() const {
        QDirIterator files(m_home.path() + kConfig, {"*.json"}, QDir::Files,
                           QDirIterator::Subdirectories);
        while (files.hasNext()) {
            QFile file(files.next());
            if (file.open(QIODevice::ReadOnly) && file.readAll().contains("screenCast.declined")) {
                return true;
            }
        }
        return false;
    }

    // The desktop's bus, for the test's own calls.
    QDBusConnection desktopBus(const QString &name) {
        return QDBusConnection::connectToBus(
            m_desktop->value(QStringLiteral("DBUS_SESSION_BUS_ADDRESS")), name);
    }

    FakeSerialDevice m_screenStrip{FakeSerialDevice::Script::Right, "GM5100",
                                   QByteArray::fromHex("51AB")};
    FakeSerialDevice m_colourStrip{FakeSerialDevice::Script::Right, "GM5100",
                                   QByteArray::fromHex("52CD")};
};

// The portal and its GNOME back end stopped (as a stalled service is) for as long as a portal
// call's bound while the screen is shared: the colour strip keeps getting its frames, the hotkeys
// turn both strips off and on, and the screen-sync strip keeps following the screen (its stream
// lives in PipeWire, not in the portal); screen sync taken up anew by the group hotkeys shows the
// screen at once. Once they go on, nothing is asked.
TEST_F(WaylandDesktopChanges, ThePortalStoppedWhileSharingHoldsUpNoStripAndNoHotkey) {
    // An X11 window has the focus: on this desktop the hotkeys are X11 grabs, which see the keys
    // only then.
    QProcess *window = openWindow("xcb", "#ff0000");
    ASSERT_TRUE(waitForScreen(qRgb(255, 0, 0))) << "the window is not on the screen";
    ASSERT_TRUE(startAndShare());
    QString last;
    ASSERT_TRUE(waitForAll(m_screenStrip, {255, 0, 0}, &last)) << "red: " << last.toStdString();
    ASSERT_TRUE(waitForAll(m_colourStrip, {255, 255, 255}, &last))
        << "the colour strip: " << last.toStdString();
    ASSERT_TRUE(TestSupport::waitUntil([&] {
        return logged().contains(kGranted) &&
               logged().contains("[HotkeyManager]: The hotkeys are X11 grabs");
    })) << logged().toStdString();

    // The hotkeys are grabs on the desktop's Xwayland, which admits only the clients with its key.
    const QByteArray ownKey = qgetenv("XAUTHORITY");
    qputenv("XAUTHORITY", m_desktop->value(QStringLiteral("XAUTHORITY")).toLocal8Bit());
    XKeyboardClient keyboard(m_desktop->value(QStringLiteral("DISPLAY")));
    qputenv("XAUTHORITY", ownKey);
    ASSERT_TRUE(keyboard.isConnected());
    const auto toggleAll = [&](Rgb colour, Rgb screen) {
        keyboard.type({XK_F10, kHotkeyModifiers});
        EXPECT_TRUE(waitForAll(m_colourStrip, colour, &last))
            << "the hotkey did not reach the colour strip: " << last.toStdString();
        EXPECT_TRUE(waitForAll(m_screenStrip, screen, &last))
            << "the hotkey did not reach the screen-sync strip: " << last.toStdString();
    };
    // The hotkeys work on this desktop before anything stops.
    toggleAll({0, 0, 0}, {0, 0, 0});
    toggleAll({255, 255, 255}, {255, 0, 0});
    ASSERT_FALSE(HasFailure()) << logged().toStdString();

    QDBusConnection bus = desktopBus(QStringLiteral("glimora-desktop-changes-stop"));
    ASSERT_TRUE(bus.isConnected());
    const int64_t stoppedAt = FakeSerialDevice::nowMs();
    int64_t measuredUntil = 0;
    {
        StoppedBusPeer backEnd(bus, QStringLiteral("org.freedesktop.impl.portal.desktop.gnome"));
        ASSERT_TRUE(backEnd.isStopped()) << backEnd.error().toStdString();
        StoppedBusPeer portal(bus, QStringLiteral("org.freedesktop.portal.Desktop"));
        ASSERT_TRUE(portal.isStopped()) << portal.error().toStdString();

        paint(window, "#00ff00");
        EXPECT_TRUE(waitForAll(m_screenStrip, {0, 255, 0}, &last))
            << "the screen-sync strip stopped following the screen: " << last.toStdString();
        toggleAll({0, 0, 0}, {0, 0, 0});
        toggleAll({255, 255, 255}, {0, 255, 0});
        paint(window, "#0000ff");
        EXPECT_TRUE(waitForAll(m_screenStrip, {0, 0, 255}, &last))
            << "blue: " << last.toStdString();
        TestSupport::spin(
            int(std::max<int64_t>(0, kPortalStopMs - (FakeSerialDevice::nowMs() - stoppedAt))));
        measuredUntil = FakeSerialDevice::nowMs();

        // Still stopped: the group hotkeys move both strips away from screen sync (its capturer
        // goes with its last strip) and back, and the new capturer needs its own connection to
        // PipeWire, which must not wait for the portal.
        keyboard.type({XK_Right, kHotkeyModifiers}); // both strips in screen sync
        EXPECT_TRUE(waitForAll(m_colourStrip, {0, 0, 255}, &last))
            << "the colour strip did not join screen sync: " << last.toStdString();
        keyboard.type({XK_Right, kHotkeyModifiers}); // both in the group after it
        EXPECT_TRUE(TestSupport::waitUntil([&] { return logged().count(kNextGroup) == 2; }))
            << "the second press did not move the strips on; the log: " << logged().toStdString();
        // A colour only the new capturer can show.
        paint(window, "#ff0000");
        keyboard.type({XK_Left, kHotkeyModifiers}); // and back to screen sync
        EXPECT_TRUE(waitForAll(m_screenStrip, {255, 0, 0}, &last))
            << "screen sync did not come back while the portal was stopped: " << last.toStdString()
            << "; the log: " << logged().toStdString();
        EXPECT_TRUE(waitForAll(m_colourStrip, {255, 0, 0}, &last)) << last.toStdString();
    }

    // The gaps between the colour strip's frames while the portal was stopped.
    int64_t previous = stoppedAt;
    int64_t longest = 0;
    int frames = 0;
    for (const auto &frame : m_colourStrip.frames()) {
        if (frame.atMs > stoppedAt && frame.atMs <= measuredUntil) {
            longest = std::max(longest, frame.atMs - previous);
            previous = frame.atMs;
            ++frames;
        }
    }
    longest = std::max(longest, measuredUntil - previous);
    qInfo() << "portal stopped" << measuredUntil - stoppedAt << "ms: the colour strip got" << frames
            << "frames, the longest gap" << longest << "ms";
    EXPECT_LT(longest, kLongestColourGapMs) << "the colour strip went without frames";

    // Nothing is asked once the portal goes on: the share never ended.
    paint(window, "#ffff00");
    EXPECT_TRUE(waitForAll(m_screenStrip, {255, 255, 0}, &last))
        << "yellow: " << last.toStdString();
    EXPECT_TRUE(waitForAll(m_colourStrip, {255, 255, 0}, &last))
        << "yellow on the other strip: " << last.toStdString();
    EXPECT_FALSE(shareDialog().isShown()) << "a dialog came after the portal went on";
    EXPECT_EQ(logged().count(kGranted), 1) << logged().toStdString();
    EXPECT_EQ(logged().count(kAsking), 0) << logged().toStdString();
    stop();
    QDBusConnection::disconnectFromBus(bus.name());
}

// The process id of the PipeWire daemon that answers on the desktop's socket; 0 without one.
pid_t pipeWireDaemon(const GnomeDesktop &desktop) {
    const int fd = desktop.connectPipeWire();
    if (fd < 0) {
        return 0;
    }
    ucred peer{};
    socklen_t size = sizeof(peer);
    const bool known = ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0;
    ::close(fd);
    return known ? peer.pid : 0;
}

// PipeWire restarted while the screen is shared (stopped as an update or a crash stops it, then
// started again, with its session manager): the share comes back without a dialog and the painted
// colour reaches the strip again; the log tells the desktop's doing, and no refusal is stored.
TEST_F(WaylandDesktopChanges, PipeWireRestartedWhileSharingComesBackWithoutADialog) {
    // A desktop of its own: the other cases' desktop keeps its PipeWire.
    GnomeDesktop desktop;
    ASSERT_TRUE(desktop.start() && desktop.openRemoteDesktop()) << desktop.errors().toStdString();
    useDesktop(&desktop);
    QProcess *window = openWindow("wayland", "#ff0000");
    ASSERT_TRUE(waitForScreen(qRgb(255, 0, 0))) << "the window is not on the screen";
    ASSERT_TRUE(startAndShare());
    QString last;
    ASSERT_TRUE(waitForAll(m_screenStrip, {255, 0, 0}, &last)) << "red: " << last.toStdString();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return logged().contains(kGranted); }))
        << logged().toStdString();

    const pid_t daemon = pipeWireDaemon(desktop);
    ASSERT_GT(daemon, 0) << "no PipeWire answers on the desktop's socket";
    ASSERT_EQ(::kill(daemon, SIGTERM), 0);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return pipeWireDaemon(desktop) == 0; }))
        << "PipeWire did not end";

    // Started again as the desktop session starts it: the daemon, then its session manager.
    std::vector<std::unique_ptr<QProcess>> restarted;
    for (const char *part : {"pipewire", "wireplumber"}) {
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(desktop.environment());
        process->setStandardOutputFile(QProcess::nullDevice());
        process->setStandardErrorFile(QProcess::nullDevice());
        process->start(QString::fromLatin1(part), QStringList());
        ASSERT_TRUE(process->waitForStarted(TestSupport::kWaitMs)) << part;
        if (std::string(part) == "pipewire") {
            ASSERT_TRUE(TestSupport::waitUntil([&] { return pipeWireDaemon(desktop) > 0; }))
                << "PipeWire did not come back";
        }
        restarted.push_back(std::move(process));
    }

    ASSERT_TRUE(TestSupport::waitUntil([&] { return logged().count(kGranted) == 2; }))
        << "not shared again; the log: " << logged().toStdString();
    paint(window, "#00ff00");
    EXPECT_TRUE(waitForAll(m_screenStrip, {0, 255, 0}, &last)) << "green: " << last.toStdString();
    // Shared again with nobody answering a dialog: the desktop asked nothing.
    const QByteArray log = logged();
    const QByteArray resumed = log.mid(log.indexOf(kResuming)).split('\n').first();
    EXPECT_TRUE(resumed.contains("PipeWire"))
        << "the end is not told as PipeWire's: " << log.toStdString();
    EXPECT_FALSE(log.contains(kRefused)) << log.toStdString();
    EXPECT_FALSE(log.contains(kUserStop)) << log.toStdString();
    EXPECT_FALSE(declinedStored()) << "the desktop's end was stored as a refusal";
    stop();
    for (auto &process : restarted) {
        process->terminate();
        process->waitForFinished(TestSupport::kWaitMs);
    }
}

} // namespace
