#include "ConfigKeys.h"
#include "ConfigurationManager.h"
#include "GnomeDesktop.h"
#include "LogCapture.h"
#include "ScreenCastPortal.h"
#include "ScreenShareButton.h"
#include "ShareDialog.h"
#include "TestSupport.h"
#include "VirtualMonitor.h"
#include "XwaylandNotice.h"

#include <QTemporaryDir>
#include <QTranslator>

#include <gtest/gtest.h>

#include <functional>
#include <unistd.h>

namespace {

GnomeDesktop *gDesktop = nullptr;
QTemporaryDir *gConfig = nullptr;

ShareDialog shareDialog() {
    return ShareDialog(*gDesktop, QStringLiteral("consent"));
}

// The portal client of this process talks to the GNOME desktop's portal: the process's session
// bus is that desktop's.
class ScreenShareConsent : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        gDesktop = new GnomeDesktop;
        if (!gDesktop->start() || !gDesktop->openRemoteDesktop()) {
            qWarning().noquote() << "the GNOME desktop did not come up:" << gDesktop->errors();
            delete gDesktop;
            gDesktop = nullptr;
            return;
        }
        qputenv("DBUS_SESSION_BUS_ADDRESS",
                gDesktop->value(QStringLiteral("DBUS_SESSION_BUS_ADDRESS")).toLocal8Bit());
        gConfig = new QTemporaryDir;
        ConfigurationManager::setConfigPath(gConfig->path());
    }
    static void TearDownTestSuite() {
        delete gDesktop;
        gDesktop = nullptr;
    }
    void SetUp() override { ASSERT_NE(gDesktop, nullptr) << "no GNOME desktop"; }

    // Runs the checks with the program's English translation installed, the widgets retranslated.
    static void inEnglish(const std::function<void()> &checks) {
        QTranslator english;
        ASSERT_TRUE(
            english.load(TestSupport::binDir() + QStringLiteral("/languages/glimora_en.qm")));
        QCoreApplication::installTranslator(&english);
        QCoreApplication::processEvents();
        checks();
        QCoreApplication::removeTranslator(&english);
    }

    // As the user: the button, then the first monitor shared in the dialog; the portal then
    // shares that monitor alone.
    static void shareThroughTheButton(ScreenShareButton &button) {
        ScreenCastPortal *portal = ScreenCastPortal::instance();
        button.click();
        const QRect dialog = shareDialog().waitForIt();
        ASSERT_TRUE(dialog.isValid()) << "the button did not ask again";
        ASSERT_TRUE(shareDialog().share(dialog)) << "the monitor could not be picked";
        ASSERT_TRUE(TestSupport::waitUntil([&] {
            return portal->state() == ScreenCastPortal::State::Granted;
        })) << ScreenCastPortal::stateText(portal->state()).toStdString();
        ASSERT_EQ(portal->streams().size(), 1);
        EXPECT_EQ(portal->streams().first().rect, QRect(QPoint(0, 0), gDesktop->screenSize()));
    }
};

// A refusal is shown with the button; the button asks again, and a grant hides both and keeps
// the token that spares the next start the dialog.
TEST_F(ScreenShareConsent, ARefusalShowsTheButtonWhichAsksAgain) {
    ScreenCastPortal *portal = ScreenCastPortal::instance();
    QWidget window;
    XwaylandNotice notice(portal, &window);
    ScreenShareButton button(portal, &window);
    window.show();
    // As the capture manager tells it from the X server's view of the monitors.
    portal->setScreenMonitors(
        {qMakePair(QStringLiteral("XWAYLAND0"), QRect(QPoint(0, 0), gDesktop->screenSize()))});

    portal->begin();
    QRect dialog = shareDialog().waitForIt();
    ASSERT_TRUE(dialog.isValid()) << "no share dialog; the portal is "
                                  << ScreenCastPortal::stateText(portal->state()).toStdString();
    EXPECT_EQ(portal->state(), ScreenCastPortal::State::Asking);
    EXPECT_FALSE(button.isVisibleTo(&window));
    ASSERT_TRUE(TestSupport::waitUntil([&] {
        shareDialog().cancel(dialog);
        return TestSupport::waitUntil(
            [&] { return portal->state() == ScreenCastPortal::State::Refused; }, 2000);
    })) << ScreenCastPortal::stateText(portal->state()).toStdString();
    EXPECT_TRUE(notice.text().contains(QStringLiteral("屏幕共享被拒绝")))
        << notice.text().toStdString();
    EXPECT_TRUE(button.isVisibleTo(&window));
    EXPECT_TRUE(ConfigurationManager::instance()
                    ->globalValue(QLatin1String(ConfigKeys::screenCastDeclined))
                    .toBool());

    // A second begin (another consumer, say) does not ask: only the button does.
    portal->begin();
    TestSupport::spin(1500);
    EXPECT_FALSE(shareDialog().isShown()) << "asked again without the button";

    ASSERT_NO_FATAL_FAILURE(shareThroughTheButton(button));
    EXPECT_NE(portal->streamFor(QStringLiteral("XWAYLAND0")).node, 0u);
    EXPECT_EQ(portal->streamFor(QStringLiteral("XWAYLAND1")).node, 0u);
    EXPECT_FALSE(notice.isVisibleTo(&window));
    EXPECT_FALSE(button.isVisibleTo(&window));

    // A granted share whose stream brings no picture says what to check, and one whose buffers
    // cannot be read says so without naming a cause the log alone knows, in both languages.
    const struct {
        const char *name;
        void (XwaylandNotice::*set)(bool);
        const char *chinese;
        const char *english;
    } words[] = {
        {"no picture", &XwaylandNotice::setScreenWithoutPicture, "没有送来画面：请检查 WirePlumber",
         "sends no picture: check that WirePlumber"},
        {"buffers that cannot be read", &XwaylandNotice::setScreenUnreadable,
         "屏幕同步无法读取桌面发送屏幕画面所用的缓冲区",
         "Screen sync cannot read the buffers in which the desktop sends the screen"},
    };
    for (const auto &word : words) {
        SCOPED_TRACE(word.name);
        (notice.*word.set)(true);
        EXPECT_TRUE(notice.isVisibleTo(&window));
        EXPECT_TRUE(notice.text().contains(QString::fromUtf8(word.chinese)))
            << notice.text().toStdString();
        inEnglish([&] {
            EXPECT_TRUE(notice.text().contains(QString::fromUtf8(word.english)))
                << notice.text().toStdString();
        });
        (notice.*word.set)(false);
        EXPECT_FALSE(notice.isVisibleTo(&window));
    }
    ConfigurationManager *config = ConfigurationManager::instance();
    EXPECT_FALSE(config->globalValue(QLatin1String(ConfigKeys::screenCastRestoreToken))
                     .toString()
                     .isEmpty());
    EXPECT_FALSE(config->globalValue(QLatin1String(ConfigKeys::screenCastDeclined)).toBool());
    EXPECT_NE(portal->streamFor(QStringLiteral("XWAYLAND0")).node, 0u);
    EXPECT_TRUE(portal->hasPipeWireRemote());
}

// A shared monitor that goes takes the stored choice with it: the end is told in the notice in
// both languages and in one log line, shows the button and asks nothing by itself (the desktop
// would ask with its dialog). It is no refusal: nothing of it is remembered. The button asks with
// the dialog, and a grant shares the monitor that is left.
TEST_F(ScreenShareConsent, ASharedMonitorThatGoesShowsTheButtonAndIsNotRemembered) {
    ScreenCastPortal *portal = ScreenCastPortal::instance();
    QWidget window;
    XwaylandNotice notice(portal, &window);
    ScreenShareButton button(portal, &window);
    window.show();
    VirtualMonitor monitor(*gDesktop);
    ASSERT_TRUE(monitor.start(QSize(640, 480))) << monitor.errors().toStdString();
    ConfigurationManager *config = ConfigurationManager::instance();
    const QPoint besides(gDesktop->screenSize().width(), 0);
    // As the capture manager tells it from the X server's view of the monitors.
    const QPair<QString, QRect> main(QStringLiteral("XWAYLAND0"),
                                     QRect(QPoint(0, 0), gDesktop->screenSize()));
    portal->setScreenMonitors(
        {main, qMakePair(QStringLiteral("XWAYLAND1"), QRect(besides, QSize(640, 480)))});

    // The user asks: the dialog comes, though the earlier test's grant is stored and its monitor
    // is there to be restored without one.
    portal->askAgain();
    QRect dialog = shareDialog().waitForIt();
    ASSERT_TRUE(dialog.isValid()) << "no share dialog; the portal is "
                                  << ScreenCastPortal::stateText(portal->state()).toStdString();
    ASSERT_TRUE(shareDialog().share(dialog, 2)) << "the monitors could not be picked";
    ASSERT_TRUE(TestSupport::waitUntil([&] {
        return portal->state() == ScreenCastPortal::State::Granted;
    })) << ScreenCastPortal::stateText(portal->state()).toStdString();
    ASSERT_EQ(portal->streams().size(), 2);
    EXPECT_EQ(portal->streamFor(QStringLiteral("XWAYLAND1")).rect, QRect(besides, QSize(640, 480)));
    const quint32 node = portal->streamFor(QStringLiteral("XWAYLAND1")).node;

    LogCapture log;
    monitor.stop();
    portal->setScreenMonitors({main});
    ASSERT_TRUE(TestSupport::waitUntil([&] {
        return portal->state() == ScreenCastPortal::State::Ended;
    })) << ScreenCastPortal::stateText(portal->state()).toStdString();
    EXPECT_TRUE(portal->streams().isEmpty());
    Q_UNUSED(node)
    EXPECT_FALSE(portal->hasPipeWireRemote());
    EXPECT_EQ(portal->pipeWireShare(), nullptr);
    EXPECT_TRUE(button.isVisibleTo(&window));
    EXPECT_TRUE(notice.isVisibleTo(&window));
    EXPECT_TRUE(notice.text().contains(QStringLiteral("桌面结束了屏幕共享")))
        << notice.text().toStdString();
    inEnglish([&] {
        EXPECT_TRUE(notice.text().contains(QStringLiteral("The desktop ended the screen sharing")))
            << notice.text().toStdString();
        EXPECT_EQ(button.text(), QStringLiteral("Ask to share the screen again"));
    });
    EXPECT_FALSE(config->globalValue(QLatin1String(ConfigKeys::screenCastDeclined)).toBool());

    // Neither the desktop nor another consumer's begin brings a dialog; the end is told once.
    portal->begin();
    TestSupport::spin(2000);
    EXPECT_FALSE(shareDialog().isShown()) << "asked again without the button";
    EXPECT_EQ(portal->state(), ScreenCastPortal::State::Ended);
    EXPECT_EQ(log.count(QStringLiteral("the shared monitor XWAYLAND1 is gone")), 1)
        << log.lines().join('\n').toStdString();

    ASSERT_NO_FATAL_FAILURE(shareThroughTheButton(button));
    EXPECT_FALSE(notice.isVisibleTo(&window));
    EXPECT_FALSE(button.isVisibleTo(&window));
    EXPECT_FALSE(config->globalValue(QLatin1String(ConfigKeys::screenCastDeclined)).toBool());
}

} // namespace
