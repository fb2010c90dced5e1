#include "GnomeDesktop.h"
#include "GnomeProgramTest.h"
#include "ShareDialog.h"
#include "TestSupport.h"
#include "VirtualMonitor.h"

#include <QDebug>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <cstdlib>
#include <utility>

namespace {

const QString kConfig = QStringLiteral("/config/Glimora");
const char *const kGranted = "[ScreenCastPortal]: the screen is shared";
const char *const kAsking = "Shared screens to be chosen in the desktop's dialog";
// How long the list of monitors may take to open, and a pick in it to ask, before it is tried
// again.
constexpr int kListOpensMs = 5000;
// The desktop's dialog is drawn in greys no darker than this (its header's line: 219), each
// channel within the tolerance; the effect buttons are darker (211).
constexpr int kDialogGrey = 216;
constexpr int kGreyTolerance = 2;
// Where things are from the window's top-left corner: the strip's device on the home page, the
// list of monitors in the screen-sync panel of its control page and its second entry once open.
const QPoint kDeviceButton(377, 143);
const QPoint kMonitorList(296, 793);
const QPoint kSecondMonitor(298, 824);

// The real program on a headless GNOME desktop with one monitor shared, the screen-sync panel
// used as the user would in its window once the desktop has another monitor.
class WaylandPanel : public GnomeScreenSyncTest {
protected:
    WaylandPanel()
        : GnomeScreenSyncTest(QStringLiteral("wayland-panel")) {}

    // The last grant's line: which monitors the share holds, at their places.
    QByteArray lastGrant() const {
        const QByteArray log = logged();
        return log.mid(log.lastIndexOf(kGranted)).split('\n').first();
    }
    // What the program stored of the user's refusal, which keeps later starts from asking;
    // undefined when nothing was stored.
    QJsonValue storedDeclined() const {
        QFile global(m_home.path() + kConfig + "/global.json");
        if (!global.open(QIODevice::ReadOnly)) {
            return QJsonValue::Undefined;
        }
        const QJsonObject values = QJsonDocument::fromJson(global.readAll()).object();
        return values.value(QStringLiteral("screenCast"))
            .toObject()
            .value(QStringLiteral("declined"));
    }
};

// A monitor plugged in while one is shared is listed in the screen-sync panel as not shared; the
// user's press there brings the desktop's dialog, and the monitors picked in it are the new share,
// the added one with its own stream at its place. Asking again is no refusal: nothing is stored
// as declined.
TEST_F(WaylandPanel, AMonitorAddedLaterIsSharedFromThePanel) {
    ASSERT_TRUE(startAndShare());
    ASSERT_TRUE(TestSupport::waitUntil([&] { return logged().count(kGranted) == 1; }))
        << logged().toStdString();

    VirtualMonitor monitor(*m_desktop);
    ASSERT_TRUE(monitor.start(QSize(640, 480))) << monitor.errors().toStdString();
    ASSERT_TRUE(showWindow(QStringLiteral("window-not-shown")));
    const QPoint corner = programWindow().topLeft();
    qInfo() << "the window is at" << programWindow();
    m_desktop->click(corner + kDeviceButton);
    ASSERT_TRUE(TestSupport::waitUntil([&] {
        return logged().contains("Starts init controller page data");
    })) << "the control page did not open; the log: "
        << logged().toStdString();
    saveScreen(QStringLiteral("control-page"));
    // The list opened shows the added monitor below the shared one; the user picks it. A list
    // just shown may still be finding its place: it is opened and picked again until the pick
    // asks.
    bool shown = false;
    ASSERT_TRUE(TestSupport::waitUntil([&] {
        const QImage before = m_desktop->screen();
        m_desktop->click(corner + kMonitorList);
        if (!m_desktop->waitForChange(before, kListOpensMs)) {
            return false;
        }
        TestSupport::spin(kListOpensMs / 5);
        if (!std::exchange(shown, true)) {
            saveScreen(QStringLiteral("monitor-list"));
        }
        m_desktop->click(corner + kSecondMonitor);
        return TestSupport::waitUntil([&] { return logged().contains(kAsking); }, kListOpensMs);
    })) << "the pick did not ask the desktop; the log: "
        << logged().toStdString();
    // The control page's light picture of the strip would be taken for the dialog, and a click
    // on the window would put it over the dialog (mutter does not keep the dialog above an
    // Xwayland window): the dialog is looked for among the light greys alone, which the
    // picture's bluish white and the effect buttons' darker grey are not.
    const auto greysOnly = [this] {
        QImage screen = m_desktop->screen().convertToFormat(QImage::Format_RGB32);
        for (int y = 0; y < screen.height(); ++y) {
            for (int x = 0; x < screen.width(); ++x) {
                const QRgb p = screen.pixel(x, y);
                if (std::abs(qRed(p) - qBlue(p)) > kGreyTolerance ||
                    std::abs(qRed(p) - qGreen(p)) > kGreyTolerance || qRed(p) < kDialogGrey) {
                    screen.setPixel(x, y, qRgb(0, 0, 0));
                }
            }
        }
        return screen;
    };
    QRect dialog;
    ASSERT_TRUE(TestSupport::waitUntil([&] {
        const QRect now = ShareDialog::find(greysOnly());
        const bool settled = now.isValid() && now == dialog;
        dialog = now;
        return settled;
    })) << "the pick brought no dialog; the log: "
        << logged().toStdString();
    QString why;
    ASSERT_TRUE(shareDialog().share(dialog, 2, &why)) << why.toStdString();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return logged().count(kGranted) == 2; }))
        << logged().toStdString();
    EXPECT_TRUE(lastGrant().contains("at 1920,0 640x480")) << lastGrant().toStdString();
    // The added monitor is offered to screen sync with its own stream.
    EXPECT_TRUE(TestSupport::waitUntil([&] {
        return logged().contains("Monitor XWAYLAND1 QRect(1920,0 640x480)");
    })) << logged().toStdString();
    EXPECT_EQ(storedDeclined(), QJsonValue(false));
    stop();
}

} // namespace
