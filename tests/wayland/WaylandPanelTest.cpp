#include "FakeSerialDevice.h"
#include "GlimoraProcess.h"
#include "GnomeDesktop.h"
#include "ShareDialog.h"
#include "TestSupport.h"
#include "VirtualMonitor.h"
#include "X11DesktopClient.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <utility>

namespace {

constexpr int kLeds = 60;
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

// One desktop for the whole program: bringing GNOME up costs seconds.
std::unique_ptr<GnomeDesktop> gDesktop;

// The real program on a headless GNOME desktop with one monitor shared, the screen-sync panel
// used as the user would in its window once the desktop has another monitor.
class WaylandPanel : public ::testing::Test {
protected:
    static void SetUpTestSuite() { gDesktop = GnomeDesktop::startForSuite(true); }
    static void TearDownTestSuite() { gDesktop.reset(); }

    void SetUp() override {
        ASSERT_NE(gDesktop, nullptr) << "no GNOME desktop";
        ASSERT_TRUE(m_home.isValid());
        ASSERT_TRUE(m_device.open(m_home.path() + "/strip"));
        m_env = TestSupport::privateHomeEnvironment(m_home.path());
        const QProcessEnvironment environment = gDesktop->environment();
        for (const char *name :
             {"DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS",
              "XDG_CURRENT_DESKTOP", "XDG_SESSION_TYPE"}) {
            m_env.insert(name, environment.value(name));
        }
        m_env.remove("PULSE_SERVER");
        m_env.insert("GLIMORA_SERIAL_PORTS", m_device.portName());
        ASSERT_TRUE(TestSupport::writeStripSettings(m_home.path() + kConfig, "GM5100:51AB", kLeds,
                                                    "com.glimora.screenSync.fullScreen", {30, 30}));
    }
    void TearDown() override {
        if (m_program) {
            GlimoraProcess::end(*m_program);
        }
    }

    QByteArray logged() const {
        QByteArray text;
        const QString folder = m_home.path() + kConfig + "/logs";
        for (const QString &name : QDir(folder).entryList({"*.log"}, QDir::Files)) {
            QFile log(folder + "/" + name);
            if (log.open(QIODevice::ReadOnly)) {
                text += log.readAll();
            }
        }
        return text;
    }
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

    ShareDialog shareDialog() { return ShareDialog(*gDesktop, QStringLiteral("wayland-panel")); }

    // Where the program's window is on the desktop (Xwayland's window manager knows); empty
    // while it is not shown.
    QRect programWindow() const {
        // The desktop's Xwayland admits only the clients with its key.
        const QByteArray own = qgetenv("XAUTHORITY");
        qputenv("XAUTHORITY", gDesktop->value(QStringLiteral("XAUTHORITY")).toLocal8Bit());
        X11DesktopClient desktop(gDesktop->value(QStringLiteral("DISPLAY")));
        qputenv("XAUTHORITY", own);
        return desktop.clientWindow(QStringLiteral("Glimora")).geometry;
    }
    // The window is shown where the desktop's view draws it: most of its place is neither the
    // desktop's blue background nor black.
    bool windowDrawn() const {
        const QRect window = programWindow();
        const QImage screen = gDesktop->screen();
        const QRect place = window & screen.rect();
        if (place.isEmpty()) {
            return false;
        }
        constexpr int kStep = 8;
        int looked = 0;
        int notWindow = 0;
        for (int y = place.top(); y <= place.bottom(); y += kStep) {
            for (int x = place.left(); x <= place.right(); x += kStep) {
                const QRgb p = screen.pixel(x, y);
                notWindow += qBlue(p) > qRed(p) + 25 && qBlue(p) > qGreen(p) + 10;
                ++looked;
            }
        }
        return notWindow * 2 < looked;
    }
    // The user opens the window (a second start shows the running one's).
    ::testing::AssertionResult openWindow() {
        QProcess second;
        second.setProcessEnvironment(m_env);
        second.start(TestSupport::binDir() + "/Glimora", QStringList());
        if (!second.waitForFinished(TestSupport::kWaitMs)) {
            return ::testing::AssertionFailure() << "the second start did not end";
        }
        if (!TestSupport::waitUntil([&] { return windowDrawn(); })) {
            saveScreen(QStringLiteral("window-not-shown"));
            return ::testing::AssertionFailure() << "the window did not show";
        }
        return ::testing::AssertionSuccess();
    }
    void saveScreen(const QString &name) {
        const QString path = TestSupport::artifactPath("wayland-panel-" + name + ".png");
        if (!path.isEmpty()) {
            gDesktop->screen().save(path);
        }
    }

    QTemporaryDir m_home;
    QProcessEnvironment m_env;
    FakeSerialDevice m_device{FakeSerialDevice::Script::Right, "GM5100",
                              QByteArray::fromHex("51AB")};
    std::unique_ptr<QProcess> m_program;
};

// A monitor plugged in while one is shared is listed in the screen-sync panel as not shared; the
// user's press there brings the desktop's dialog, and the monitors picked in it are the new share,
// the added one with its own stream at its place. Asking again is no refusal: nothing is stored
// as declined.
TEST_F(WaylandPanel, AMonitorAddedLaterIsSharedFromThePanel) {
    m_program = std::make_unique<QProcess>();
    ASSERT_TRUE(GlimoraProcess::start(*m_program, m_env, {"--auto_startup"}));
    QRect dialog = shareDialog().waitForIt();
    ASSERT_TRUE(dialog.isValid()) << "no share dialog came; the log: " << logged().toStdString();
    QString why;
    ASSERT_TRUE(shareDialog().share(dialog, 1, &why)) << why.toStdString();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return logged().count(kGranted) == 1; }))
        << logged().toStdString();

    VirtualMonitor monitor(*gDesktop);
    ASSERT_TRUE(monitor.start(QSize(640, 480))) << monitor.errors().toStdString();
    ASSERT_TRUE(openWindow());
    const QPoint corner = programWindow().topLeft();
    qInfo() << "the window is at" << programWindow();
    gDesktop->click(corner + kDeviceButton);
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
        const QImage before = gDesktop->screen();
        gDesktop->click(corner + kMonitorList);
        if (!gDesktop->waitForChange(before, kListOpensMs)) {
            return false;
        }
        TestSupport::spin(kListOpensMs / 5);
        if (!std::exchange(shown, true)) {
            saveScreen(QStringLiteral("monitor-list"));
        }
        gDesktop->click(corner + kSecondMonitor);
        return TestSupport::waitUntil([&] { return logged().contains(kAsking); }, kListOpensMs);
    })) << "the pick did not ask the desktop; the log: "
        << logged().toStdString();
    // The control page's light picture of the strip would be taken for the dialog, and a click
    // on the window would put it over the dialog (mutter does not keep the dialog above an
    // Xwayland window): the dialog is looked for among the light greys alone, which the
    // picture's bluish white and the effect buttons' darker grey are not.
    const auto greysOnly = [] {
        QImage screen = gDesktop->screen().convertToFormat(QImage::Format_RGB32);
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
    dialog = QRect();
    ASSERT_TRUE(TestSupport::waitUntil([&] {
        const QRect now = ShareDialog::find(greysOnly());
        const bool settled = now.isValid() && now == dialog;
        dialog = now;
        return settled;
    })) << "the pick brought no dialog; the log: "
        << logged().toStdString();
    ASSERT_TRUE(shareDialog().share(dialog, 2, &why)) << why.toStdString();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return logged().count(kGranted) == 2; }))
        << logged().toStdString();
    EXPECT_TRUE(lastGrant().contains("at 1920,0 640x480")) << lastGrant().toStdString();
    // The added monitor is offered to screen sync with its own stream.
    EXPECT_TRUE(TestSupport::waitUntil([&] {
        return logged().contains("Monitor XWAYLAND1 QRect(1920,0 640x480)");
    })) << logged().toStdString();
    EXPECT_EQ(storedDeclined(), QJsonValue(false));
    EXPECT_TRUE(GlimoraProcess::stop(*m_program));
    m_program.reset();
}

} // namespace
