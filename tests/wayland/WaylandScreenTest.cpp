#include "DebuggerFault.h"
#include "FakeSerialDevice.h"
#include "GlimoraProcess.h"
#include "GnomeDesktop.h"
#include "GnomeProgramTest.h"
#include "StoppedBusPeer.h"
#include "StripFrame.h"
#include "TestSupport.h"
#include "VirtualMonitor.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusMetaType>
#include <QDBusReply>
#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <functional>
#include <memory>
#include <unistd.h>

namespace {

const QString kConfig = QStringLiteral("/config/Glimora");
const char *const kGranted = "[ScreenCastPortal]: the screen is shared";
const char *const kRefused = "[ScreenCastPortal]: the user refused to share the screen";
const char *const kEnded = "[ScreenCastPortal]: the screen sharing ended";
const char *const kResuming = "[ScreenCastPortal]: the desktop ended the screen sharing: sharing "
                              "again";
constexpr int kStillMs = 5000;
// How long a press of the program's button may take to bring the dialog before it is pressed
// again.
constexpr int kDialogComesMs = 5000;
// How long mutter's view may take to show the screen after the dialog's close before the window
// under it is painted anew.
constexpr int kViewCatchesUpMs = 5000;
// Where the program's button to ask again is from the window's bottom-left corner.
const QPoint kButtonFromCorner(60, -12);

using Rgb = StripFrame::Rgb;

class WaylandScreen : public GnomeScreenSyncTest {
protected:
    void start() override {
        m_device.resetObservations();
        GnomeScreenSyncTest::start();
    }
    QRect waitForDialog() { return shareDialog().waitForIt(); }
    bool answerDialog(const QRect &box, bool share, int monitors = 1) {
        if (!share) {
            shareDialog().cancel(box);
            return true;
        }
        return shareDialog().share(box, monitors);
    }
    static double cpuSeconds(qint64 pid) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly)) {
            return 0;
        }
        const QList<QByteArray> fields = stat.readAll().split(')').value(1).split(' ');
        // utime and stime: the 14th and 15th fields, the 12th and 13th after the name.
        return (fields.value(12).toDouble() + fields.value(13).toDouble()) /
               double(sysconf(_SC_CLK_TCK));
    }
};

// The program on a GNOME Wayland desktop sees the screen through the desktop's screen sharing:
// the user grants it once in the desktop's dialog, a native Wayland window and an Xwayland window
// painted in turn reach the strip, a still screen costs the keep-alive only, and the next start
// asks nothing.
TEST_F(WaylandScreen, TheSharedScreenReachesTheStripAndTheNextStartAsksNothing) {
    QProcess *native = openWindow("wayland", "#ff0000");
    ASSERT_TRUE(waitForScreen(qRgb(255, 0, 0))) << "the native window is not on the screen";
    ASSERT_TRUE(startAndShare());

    QString last;
    EXPECT_TRUE(waitForAll({255, 0, 0}, &last)) << "red: " << last.toStdString();
    TestSupport::waitUntil([&] { return logged().count(kGranted) >= 1; });
    EXPECT_EQ(logged().count(kGranted), 1) << logged().toStdString();

    // Each change of the picture reaches the strip.
    QElapsedTimer paintToStrip;
    paintToStrip.start();
    paint(native, "#00ff00");
    EXPECT_TRUE(waitForAll({0, 255, 0}, &last)) << "green: " << last.toStdString();
    qInfo() << "paint to strip:" << paintToStrip.elapsed() << "ms";

    // An X client of Xwayland over it is part of the same screen.
    QProcess *x11 = openWindow("xcb", "#0000ff");
    EXPECT_TRUE(waitForAll({0, 0, 255}, &last)) << "Xwayland window: " << last.toStdString();
    paint(x11, "#ffffff");
    EXPECT_TRUE(waitForAll({255, 255, 255}, &last)) << "Xwayland white: " << last.toStdString();

    // A still screen: only the keep-alive, a frame every 800 ms, not a frame per tick.
    const int before = m_device.frameCount();
    const double cpuBefore = cpuSeconds(m_program->processId());
    TestSupport::spin(kStillMs);
    const int still = m_device.frameCount() - before;
    qInfo() << "still screen:" << still << "frames in" << kStillMs << "ms, program CPU"
            << 100.0 * (cpuSeconds(m_program->processId()) - cpuBefore) / (kStillMs / 1000.0)
            << "% of a core";
    EXPECT_LE(still, kStillMs / 800 + 3) << "frames on a still screen";
    stop();

    // The next start restores the sharing without a dialog: the strip gets the screen at once.
    GlimoraProcess::end(*x11);
    ASSERT_TRUE(waitForScreen(qRgb(0, 255, 0)));
    start();
    EXPECT_TRUE(waitForAll({0, 255, 0}, &last)) << "after the restart: " << last.toStdString();
    EXPECT_FALSE(shareDialog().isShown()) << "the restart asked again";
    TestSupport::waitUntil([&] { return logged().count(kGranted) >= 2; });
    EXPECT_EQ(logged().count(kGranted), 2) << logged().toStdString();
    stop();
}

// A refusal is told in one log line, leaves screen sync dark and is remembered: the next start
// shows no dialog.
TEST_F(WaylandScreen, ARefusalIsToldOnceAndTheNextStartDoesNotAskAgain) {
    QProcess *window = openWindow("wayland", "#ff0000");
    ASSERT_TRUE(waitForScreen(qRgb(255, 0, 0)));
    start();
    const QRect dialog = waitForDialog();
    ASSERT_TRUE(dialog.isValid()) << "no share dialog came; the log: " << logged().toStdString();
    answerDialog(dialog, false);
    // Gone from the screen before the next start looks for another. Mutter 43's view of the
    // screen can leave out the frame of the dialog's close, which follows the press closely, and
    // sends nothing more while the screen stays still (seen: a view that showed the pressed
    // dialog for a minute, and no dialog after one repaint). So when the view still shows it
    // after a while, the window under it is painted anew, and the view must then show no dialog.
    const auto dialogGone = [&] {
        return !shareDialog().isShown();
    };
    if (!TestSupport::waitUntil(dialogGone, kViewCatchesUpMs)) {
        const QImage before = m_desktop->screen();
        paint(window, "#00ff00");
        if (!TestSupport::waitUntil(dialogGone)) {
            saveScreen(QStringLiteral("dialog-stayed"));
            FAIL() << "the dialog stayed, also after a repaint of the window under it (the view "
                   << (m_desktop->screen() == before ? "showed no change" : "changed") << ")";
        }
    }
    ASSERT_TRUE(TestSupport::waitUntil([&] { return logged().contains(kRefused); }))
        << logged().toStdString();
    TestSupport::spin(2000);
    for (const auto &frame : m_device.frames()) {
        const QVector<Rgb> leds = StripFrame::leds(frame.bytes);
        ASSERT_TRUE(std::all_of(leds.begin(), leds.end(), [](const Rgb &c) {
            return c == Rgb{0, 0, 0};
        })) << "screen sync is not dark after the refusal";
    }
    TestSupport::waitUntil([&] { return logged().count(kRefused) >= 1; });
    EXPECT_EQ(logged().count(kRefused), 1) << logged().toStdString();
    stop();

    start();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return logged().count(kRefused) == 2; }))
        << logged().toStdString();
    EXPECT_TRUE(logged().contains("declined in an earlier run")) << logged().toStdString();
    TestSupport::spin(2000);
    EXPECT_FALSE(shareDialog().isShown()) << "the start asked again";
    stop();
}

// The portal's back end ends while sharing (a crash, an update): the bus starts it again at the
// next call, and the program shares the stored choice again by itself, without a dialog.
TEST_F(WaylandScreen, TheShareComesBackWhenThePortalBackEndIsKilled) {
    QProcess *window = openWindow("wayland", "#ff0000");
    ASSERT_TRUE(waitForScreen(qRgb(255, 0, 0)));
    ASSERT_TRUE(startAndShare());
    QString last;
    ASSERT_TRUE(waitForAll({255, 0, 0}, &last)) << "red: " << last.toStdString();

    // As a desktop session does, the bus starts the back end on the desktop's display.
    QDBusConnection bus =
        QDBusConnection::connectToBus(m_desktop->value(QStringLiteral("DBUS_SESSION_BUS_ADDRESS")),
                                      QStringLiteral("glimora-wayland-back-end"));
    ASSERT_TRUE(bus.isConnected());
    qDBusRegisterMetaType<QMap<QString, QString>>();
    QMap<QString, QString> display;
    for (const char *name : {"WAYLAND_DISPLAY", "DISPLAY", "XAUTHORITY"}) {
        display.insert(name, m_desktop->value(name));
    }
    QDBusInterface daemon(QStringLiteral("org.freedesktop.DBus"),
                          QStringLiteral("/org/freedesktop/DBus"),
                          QStringLiteral("org.freedesktop.DBus"), bus);
    ASSERT_TRUE(
        daemon.call(QStringLiteral("UpdateActivationEnvironment"), QVariant::fromValue(display))
            .errorMessage()
            .isEmpty());
    const QDBusReply<uint> backEnd =
        daemon.call(QStringLiteral("GetConnectionUnixProcessID"),
                    QStringLiteral("org.freedesktop.impl.portal.desktop.gnome"));
    ASSERT_TRUE(backEnd.isValid()) << backEnd.error().message().toStdString();
    ASSERT_EQ(::kill(pid_t(backEnd.value()), SIGKILL), 0);

    ASSERT_TRUE(TestSupport::waitUntil([&] { return logged().count(kGranted) == 2; }))
        << "not shared again; the log: " << logged().toStdString();
    EXPECT_TRUE(logged().contains(kResuming)) << logged().toStdString();
    paint(window, "#00ff00");
    EXPECT_TRUE(waitForAll({0, 255, 0}, &last)) << "green: " << last.toStdString();
    EXPECT_FALSE(shareDialog().isShown()) << "the share came back through a dialog";
    stop();
    QDBusConnection::disconnectFromBus(bus.name());
}

// A portal that stalls at the start (a slow start at log-in) holds up nothing: the window shows
// and a colour strip is lit while the portal has not answered whether it binds the hotkeys; the
// program takes its answer once it comes.
TEST_F(WaylandScreen, AStalledPortalAtTheStartHoldsUpNeitherTheWindowNorTheStrips) {
    ASSERT_TRUE(TestSupport::writeStripSettings(m_home.path() + kConfig, "GM5100:51AB", kLeds,
                                                "com.glimora.singleColor.singleColor1"));
    QDBusConnection bus =
        QDBusConnection::connectToBus(m_desktop->value(QStringLiteral("DBUS_SESSION_BUS_ADDRESS")),
                                      QStringLiteral("glimora-wayland-stalled-portal"));
    ASSERT_TRUE(bus.isConnected());
    StoppedBusPeer portal(bus, QStringLiteral("org.freedesktop.portal.Desktop"));
    ASSERT_TRUE(portal.isStopped()) << portal.error().toStdString();
    const char *const portalAnswered = "[PortalShortcuts]: the desktop offers no global shortcuts";

    start();
    QString last;
    ASSERT_TRUE(waitForAll({255, 255, 255}, &last))
        << "the strip is not lit white: " << last.toStdString()
        << "; the log: " << logged().toStdString();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return programWindow().isValid(); }))
        << "the window is not shown; the log: " << logged().toStdString();
    EXPECT_FALSE(logged().contains(portalAnswered))
        << "the program waited for the portal's answer; the log: " << logged().toStdString();

    portal.resume();
    // This desktop binds no global shortcuts: the X11 grabs keep the hotkeys.
    EXPECT_TRUE(TestSupport::waitUntil([&] {
        return logged().contains(portalAnswered) &&
               logged().contains("[HotkeyManager]: The hotkeys are X11 grabs");
    })) << "the portal's answer was not taken; the log: "
        << logged().toStdString();
    EXPECT_TRUE(waitForAll({255, 255, 255}, &last)) << last.toStdString();
    stop();
    QDBusConnection::disconnectFromBus(bus.name());
}

// Two monitors, both shared: each is offered with its own stream, mapped by its place on the
// desktop, so a strip's stored choice of monitor keeps working; a monitor not shared is not
// offered (the first test's desktop shares its only one).
TEST_F(WaylandScreen, TwoSharedMonitorsAreEachOfferedWithTheirOwnStream) {
    GnomeDesktop twoMonitors;
    ASSERT_TRUE(twoMonitors.start({"1920x1080", "1280x720"}) && twoMonitors.openRemoteDesktop())
        << twoMonitors.errors().toStdString();
    useDesktop(&twoMonitors);
    ASSERT_TRUE(startAndShare(2));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return logged().contains(kGranted); }))
        << logged().toStdString();
    // The log is written by a thread of its own: its lines are waited for.
    const auto loggedAll = [&](const QList<QByteArray> &lines) {
        return TestSupport::waitUntil([&] {
            const QByteArray log = logged();
            return std::all_of(lines.begin(), lines.end(),
                               [&](const QByteArray &line) { return log.contains(line); });
        });
    };
    EXPECT_TRUE(loggedAll({"at 0,0 1920x1080", "at 1920,0 1280x720"}))
        << "the streams: " << logged().toStdString();
    EXPECT_TRUE(loggedAll(
        {"Monitor XWAYLAND0 QRect(0,0 1920x1080)", "Monitor XWAYLAND1 QRect(1920,0 1280x720)"}))
        << "the monitors offered: " << logged().toStdString();
    // The strip follows the primary monitor through its own stream.
    EXPECT_TRUE(TestSupport::waitUntil([&] {
        return logged().contains("Using PipeWire capture monitor") && m_device.frameCount() > 0;
    })) << logged().toStdString();
    stop();
}

// How the desktop takes a shared monitor away from the share: the monitor goes, or it changes its
// size (mutter 43 ends the share of a monitor whose place or size changed rather than sending the
// new size).
struct ShareLoss {
    const char *name;
    std::function<void(VirtualMonitor &)> happen;
    // Whether the stored choice still holds: every shared monitor is still there.
    bool restorable;
    // What the new share shows of the monitor of the test's own.
    const char *sharedAfter;
};

const ShareLoss kShareLosses[] = {
    {"AMonitorGoes", [](VirtualMonitor &monitor) { monitor.stop(); }, false, ""},
    {"AMonitorChangesItsSize",
     [](VirtualMonitor &monitor) { EXPECT_TRUE(monitor.resize(QSize(800, 600))); }, true,
     "at 1920,0 800x600"},
};

class WaylandScreenLoss : public WaylandScreen, public ::testing::WithParamInterface<ShareLoss> {
protected:
    // The user opens the window (a second start shows the running one's) and presses its button;
    // the dialog comes.
    QRect pressTheButton() {
        const ::testing::AssertionResult shown =
            showWindow(QStringLiteral("not-shown-") + GetParam().name);
        if (!shown) {
            ADD_FAILURE() << shown.message();
            return {};
        }
        saveScreen(QStringLiteral("ended-") + GetParam().name);
        // The button is the window's last line, at its left. A window just shown may still be
        // finding its place: the button is pressed again until the dialog comes (a press while
        // the program asks already does nothing).
        if (!TestSupport::waitUntil([&] {
                m_desktop->click(programWindow().bottomLeft() + kButtonFromCorner);
                return TestSupport::waitUntil([&] { return shareDialog().isShown(); },
                                              kDialogComesMs);
            })) {
            ADD_FAILURE() << "the button did not ask again; the log: " << logged().toStdString();
            return {};
        }
        return waitForDialog();
    }
};

// A share the desktop ends is shared again with the stored choice, without a dialog, when every
// shared monitor is still there: the picture comes back by itself, and the next start restores it
// too. When a shared monitor is gone, the end is told in one log line and in the window, screen
// sync stays dark and nothing asks by itself; the window's button asks, and a grant brings the
// picture back. Neither is remembered as a refusal.
TEST_P(WaylandScreenLoss, AShareTheDesktopEndsComesBackOrShowsTheButton) {
    QProcess *red = openWindow("wayland", "#ff0000");
    ASSERT_TRUE(waitForScreen(qRgb(255, 0, 0)));
    VirtualMonitor monitor(*m_desktop);
    ASSERT_TRUE(monitor.start(QSize(640, 480))) << monitor.errors().toStdString();
    ASSERT_TRUE(startAndShare(2));
    QString last;
    ASSERT_TRUE(waitForAll({255, 0, 0}, &last)) << "red: " << last.toStdString();
    ASSERT_TRUE(logged().contains("at 1920,0 640x480")) << logged().toStdString();

    GetParam().happen(monitor);
    if (GetParam().restorable) {
        ASSERT_TRUE(TestSupport::waitUntil([&] { return logged().count(kGranted) == 2; }))
            << "not shared again; the log: " << logged().toStdString();
        EXPECT_TRUE(logged().contains(kResuming)) << logged().toStdString();
        // The new stream carries the picture: a change of it reaches the strip.
        paint(red, "#00ff00");
        EXPECT_TRUE(waitForAll({0, 255, 0}, &last)) << "green: " << last.toStdString();
        EXPECT_FALSE(shareDialog().isShown()) << "the share came back through a dialog";
    } else {
        ASSERT_TRUE(TestSupport::waitUntil([&] { return logged().contains(kEnded); }))
            << logged().toStdString();
        EXPECT_TRUE(waitForAll({0, 0, 0}, &last)) << "after the end: " << last.toStdString();
        // Nothing asks by itself, and the strip stays dark.
        const int before = m_device.frameCount();
        TestSupport::spin(kStillMs);
        EXPECT_FALSE(shareDialog().isShown()) << "a dialog came by itself";
        const auto frames = m_device.frames();
        for (int i = before; i < frames.size(); ++i) {
            const QVector<Rgb> leds = StripFrame::leds(frames[i].bytes);
            EXPECT_TRUE(std::all_of(leds.begin(), leds.end(),
                                    [](const Rgb &c) {
                                        return c == Rgb{0, 0, 0};
                                    }))
                << "frame " << i << " is not dark";
        }
        EXPECT_EQ(logged().count(kEnded), 1) << logged().toStdString();

        // Mutter keeps a window shown at another program's request below the one in front: the
        // full-screen window goes first.
        GlimoraProcess::end(*red);
        const QRect dialog = pressTheButton();
        ASSERT_TRUE(dialog.isValid()) << "the button did not ask again";
        ASSERT_TRUE(answerDialog(dialog, true, 1)) << "the monitors could not be picked";
        ASSERT_TRUE(TestSupport::waitUntil([&] { return logged().count(kGranted) == 2; }))
            << logged().toStdString();
        // The picture is back: a window over the whole screen reaches the strip again.
        openWindow("wayland", "#0000ff");
        EXPECT_TRUE(waitForAll({0, 0, 255}, &last)) << "blue: " << last.toStdString();
    }
    const QByteArray granted = logged().mid(logged().lastIndexOf(kGranted)).split('\n').first();
    EXPECT_EQ(granted.contains("at 1920,0"), *GetParam().sharedAfter != 0) << granted.toStdString();
    EXPECT_TRUE(granted.contains(GetParam().sharedAfter)) << granted.toStdString();
    stop();

    // Not a refusal: the next start shares again without a dialog.
    start();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return logged().count(kGranted) == 3; }))
        << logged().toStdString();
    EXPECT_FALSE(logged().contains("declined in an earlier run")) << logged().toStdString();
    EXPECT_FALSE(shareDialog().isShown()) << "the start asked again";
    stop();
}

INSTANTIATE_TEST_SUITE_P(Losses, WaylandScreenLoss, ::testing::ValuesIn(kShareLosses),
                         [](const ::testing::TestParamInfo<ShareLoss> &info) {
                             return std::string(info.param.name);
                         });

struct CaptureThreadCase {
    const char *name;
    // The thread's name: a monitor's capture thread, or the share's, on which the streams are
    // read.
    const char *threadName;
    // Which of the threads of that name, in the order they came: libpipewire's data loop is
    // started from the share's thread as its connection is made, and keeps its name.
    int index;
};

void PrintTo(const CaptureThreadCase &threadCase, std::ostream *out) {
    *out << threadCase.name;
}

const CaptureThreadCase kCaptureThreads[] = {
    {"TheCaptureThread", "CaptureThread", 0},
    {"TheSharesThread", "PipeWireShare", 0},
    {"PipeWiresDataLoop", "PipeWireShare", 1},
};

// The threads that read the screen on Wayland, faulted by a debugger while the shared screen
// reaches the strip: one dump of that thread and one start of the reporter, as on X11.
class WaylandThreadFault : public WaylandScreen,
                           public ::testing::WithParamInterface<CaptureThreadCase> {};

TEST_P(WaylandThreadFault, LeavesOneDumpOfThatThreadAndStartsTheReporter) {
    const QString records = m_home.path() + "/records";
    ASSERT_TRUE(QDir().mkpath(records));
    m_env.insert("GLIMORA_TEST_COURIER_DIR", records);
    // The stand-in reporter is the one on the path: none lies beside the program.
    m_env.insert("PATH", QStringLiteral(GLIMORA_CRASH_DIR) + ":/usr/bin:/bin");
    // The fault belongs to the program's own handler, not to a sanitizer's report.
    TestSupport::addSanitizerOption(m_env, QStringLiteral("handle_segv=0"));
    // A desktop of its own: the portal and PipeWire of the shared one would otherwise have seen
    // a client of theirs vanish mid-share before the next test.
    GnomeDesktop desktop;
    ASSERT_TRUE(desktop.start() && desktop.openRemoteDesktop()) << desktop.errors().toStdString();
    useDesktop(&desktop);
    QProcess *window = openWindow("wayland", "#ff0000");
    ASSERT_TRUE(waitForScreen(qRgb(255, 0, 0))) << "the window is not on the screen";
    ASSERT_TRUE(startAndShare());
    QString last;
    ASSERT_TRUE(waitForAll({255, 0, 0}, &last)) << "red: " << last.toStdString();

    const qint64 pid = m_program->processId();
    const QList<qint64> named =
        DebuggerFault::threads(pid, QString::fromLatin1(GetParam().threadName));
    ASSERT_GT(named.size(), GetParam().index)
        << GetParam().threadName << " threads: " << named.size();
    const qint64 tid = named.at(GetParam().index);
    QString said;
    ASSERT_TRUE(DebuggerFault::fault(pid, tid, &said)) << said.toStdString();
    EXPECT_TRUE(
        DebuggerFault::leftOneDumpAndReporter(*m_program, m_home.path() + kConfig, records, tid))
        << said.toStdString() << "\n"
        << logged().toStdString();
    GlimoraProcess::end(*window);
}

INSTANTIATE_TEST_SUITE_P(CaptureThreads, WaylandThreadFault, ::testing::ValuesIn(kCaptureThreads),
                         [](const ::testing::TestParamInfo<CaptureThreadCase> &info) {
                             return std::string(info.param.name);
                         });

} // namespace
