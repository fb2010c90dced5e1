#include "GlimoraProcess.h"
#include "TestSupport.h"
#include "X11DesktopClient.h"
#include "XServerProcess.h"

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

const QString kProgramTitle = QStringLiteral("Glimora");
const QString kStripTitlePrefix = QStringLiteral("ledsim ");

// A listed window whose title starts with the prefix; no id when there is none.
X11DesktopClient::Window windowTitled(const QVector<X11DesktopClient::Window> &windows,
                                      const QString &prefix) {
    for (const X11DesktopClient::Window &window : windows) {
        if (window.title.startsWith(prefix)) {
            return window;
        }
    }
    return {};
}

// The titles of the listed windows, for a failure to say what was there instead.
QString titles(const QVector<X11DesktopClient::Window> &windows) {
    QStringList names;
    for (const X11DesktopClient::Window &window : windows) {
        names << QLatin1Char('"') + window.title + QLatin1Char('"');
    }
    return names.isEmpty() ? QStringLiteral("no window") : names.join(QStringLiteral(", "));
}

int stackPlace(const QVector<X11DesktopClient::Window> &stack, xcb_window_t id) {
    for (int i = 0; i < stack.size(); ++i) {
        if (stack.at(i).id == id) {
            return i;
        }
    }
    return -1;
}

// A user without LED hardware starts the virtual strip and then the program, as scripts/run
// does, on a desktop with a window manager: the strip's window must be seen, not hidden behind
// the program's. On a desktop screen it lies beside the program's window.
TEST(LedsimWindow, TheStripIsSeenBesideTheProgramOnADesktopAndALaptopScreen) {
    const struct {
        const char *size;
        QSize screen;
        bool room; // the program's window leaves room beside it
    } screens[] = {{"1920x1080", QSize(1920, 1080), true}, {"1366x768", QSize(1366, 768), false}};
    const QByteArray previousDisplay = qgetenv("DISPLAY");
    for (const auto &screen : screens) {
        SCOPED_TRACE(screen.size);
        XServerProcess server;
        ASSERT_TRUE(server.start(QStringLiteral("Xvfb"),
                                 {"-screen", "0", QString::fromLatin1(screen.size) + "x24",
                                  "-nolisten", "tcp", "+extension", "RANDR", "-noreset"}))
            << server.errors().toStdString();
        QTemporaryDir home;
        ASSERT_TRUE(home.isValid());
        QProcessEnvironment env = TestSupport::privateHomeEnvironment(home.path());
        env.insert(QStringLiteral("DISPLAY"), server.display());
        env.insert(QStringLiteral("LANG"), QStringLiteral("en_US.UTF-8"));
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));

        QProcess windowManager;
        windowManager.setProcessEnvironment(env);
        // A window mapped while openbox is still starting can stay unmapped and unmanaged for
        // good, also once it has announced itself on the root window: openbox runs its startup
        // command only when it is ready for windows, and a user starts the strip on a desktop
        // that is up.
        const QString ready = home.path() + QStringLiteral("/window-manager-ready");
        windowManager.start(QStringLiteral("openbox"),
                            {QStringLiteral("--sm-disable"), QStringLiteral("--startup"),
                             QStringLiteral("touch ") + ready});
        ASSERT_TRUE(windowManager.waitForStarted(TestSupport::kWaitMs));
        ASSERT_TRUE(TestSupport::waitUntil([&] { return QFile::exists(ready); }))
            << "openbox is " << (windowManager.state() == QProcess::Running ? "running" : "gone")
            << " and never ran its startup command";
        {
            X11DesktopClient watcher(server.display());
            ASSERT_TRUE(watcher.isConnected());
            ASSERT_TRUE(watcher.hasWindowManager()) << "openbox has not announced itself";
        }

        QProcess strip;
        strip.setProcessEnvironment(env);
        strip.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        strip.start(TestSupport::binDir() + QStringLiteral("/ledsim"),
                    {"--model", "GM5100", "--serial", "00C0FFEE"});
        ASSERT_TRUE(strip.waitForStarted(TestSupport::kWaitMs));
        ASSERT_TRUE(TestSupport::waitUntil([&] { return strip.canReadLine(); }));
        const QString tty = QString::fromLocal8Bit(strip.readLine()).trimmed();
        ASSERT_FALSE(tty.isEmpty());

        qputenv("DISPLAY", server.display().toLocal8Bit());
        {
            X11DesktopClient desktop;
            ASSERT_TRUE(desktop.isConnected());
            // Listed once the window manager has taken it on.
            ASSERT_TRUE(TestSupport::waitUntil([&] {
                return windowTitled(desktop.clientWindows(), kStripTitlePrefix).id;
            })) << "listed: "
                << titles(desktop.clientWindows()).toStdString() << "; the strip is "
                << (strip.state() == QProcess::Running ? "running" : "gone")
                << "; the window manager is "
                << (windowManager.state() == QProcess::Running ? "running" : "gone");

            env.insert(QStringLiteral("GLIMORA_SERIAL_PORTS"), tty);
            GlimoraProcess program(env);
            ASSERT_TRUE(program.start());
            ASSERT_TRUE(TestSupport::waitUntil(
                [&] { return desktop.clientWindow(kProgramTitle).id != XCB_WINDOW_NONE; }));
            // The program's window is raised and given the keyboard once shown.
            ASSERT_TRUE(TestSupport::waitUntil(
                [&] { return desktop.activeWindow().title == kProgramTitle; }));
            TestSupport::spin(500);

            const QVector<X11DesktopClient::Window> stack = desktop.stackedClientWindows();
            const X11DesktopClient::Window view = windowTitled(stack, kStripTitlePrefix);
            const X11DesktopClient::Window main = windowTitled(stack, kProgramTitle);
            ASSERT_NE(view.id, XCB_WINDOW_NONE);
            ASSERT_NE(main.id, XCB_WINDOW_NONE);
            const QRect onScreen(QPoint(0, 0), screen.screen);
            EXPECT_TRUE(onScreen.contains(view.geometry))
                << view.geometry.x() << "," << view.geometry.y() << " " << view.geometry.width()
                << "x" << view.geometry.height();
            const bool overlaps = view.geometry.intersects(main.geometry);
            EXPECT_TRUE(!overlaps || stackPlace(stack, view.id) > stackPlace(stack, main.id))
                << "the strip lies under the program's window";
            if (screen.room) {
                EXPECT_FALSE(overlaps)
                    << "strip at " << view.geometry.x() << "," << view.geometry.y()
                    << ", program at " << main.geometry.x() << "," << main.geometry.y() << " "
                    << main.geometry.width() << "x" << main.geometry.height();
            }
            EXPECT_TRUE(program.stop());
        }
        qputenv("DISPLAY", previousDisplay);
        strip.terminate();
        EXPECT_TRUE(strip.waitForFinished(TestSupport::kWaitMs));
        windowManager.terminate();
        windowManager.waitForFinished(TestSupport::kWaitMs);
    }
}

} // namespace
