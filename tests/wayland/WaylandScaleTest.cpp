#include "GnomeDesktop.h"
#include "GnomeProgramTest.h"
#include "StripFrame.h"

#include <QDebug>
#include <QProcess>

#include <gtest/gtest.h>

namespace {

// A laptop's high-density panel: every window drawn twice as large in both directions.
constexpr double kScale = 2;

// The real program on a headless GNOME desktop whose monitor is drawn at scale 2: the share
// dialog, the stream and the monitor it is matched to are all in scaled pixels.
class WaylandScale : public GnomeScreenSyncTest {
protected:
    WaylandScale()
        : GnomeScreenSyncTest(QStringLiteral("wayland-scale")) {}

    // This program's desktop, scaled once: the scale stays with it and reaches no other test's.
    static void SetUpTestSuite() {
        GnomeScreenSyncTest::SetUpTestSuite();
        if (s_desktop && !s_desktop->setScale(kScale)) {
            qWarning().noquote() << "the GNOME desktop could not be scaled:" << s_desktop->errors();
            s_desktop.reset();
        }
    }
};

// The share dialog of a scaled desktop is answered, the shared monitor is found among the
// program's monitors, and what a native Wayland window and an Xwayland window paint reaches the
// strip.
TEST_F(WaylandScale, TheScreenOfADesktopAtScaleTwoIsFollowed) {
    QProcess *native = openWindow("wayland", "#ff0000");
    ASSERT_TRUE(waitForScreen(qRgb(255, 0, 0))) << "the native window is not on the screen";
    ASSERT_TRUE(startAndShare());

    QString last;
    EXPECT_TRUE(waitForAll({255, 0, 0}, &last))
        << "red: " << last.toStdString() << "; the log: " << logged().toStdString();
    paint(native, "#00ff00");
    EXPECT_TRUE(waitForAll({0, 255, 0}, &last)) << "green: " << last.toStdString();

    QProcess *x11 = openWindow("xcb", "#0000ff");
    EXPECT_TRUE(waitForAll({0, 0, 255}, &last)) << "Xwayland window: " << last.toStdString();
    paint(x11, "#ffffff");
    EXPECT_TRUE(waitForAll({255, 255, 255}, &last)) << "Xwayland white: " << last.toStdString();
    stop();
}

} // namespace
