/*
 * Checks how monitors are found, identified and labelled, and that each head's capturer delivers
 * that head's picture, on nested X servers with a known layout. A global environment starts the
 * two servers before the first test, and the tests reach them through its static members. The last
 * test leads the manager to the two-head server by changing DISPLAY around its first use, so
 * nothing in the same program may create that manager earlier. The settings are planted before
 * that too, because the mode and labels expected later follow from them.
 */
#include "CaptureTestSupport.h"
#include "ConfigKeys.h"
#include "ConfigurationManager.h"
#include "DeskCaptureOption.h"
#include "DeskDuplManager.h"
#include "TestSupport.h"
#include "XServerProcess.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QSet>

namespace {

using TestSupport::kWaitMs;
// Red and blue are swapped between the two colours, so a frame that takes in part of the other
// head cannot pass as uniform.
const QRgb kLeft = 0xC03010;
const QRgb kRight = 0x1030C0;

// Nested servers on the test desktop: two 1920x1080 heads joined by Xinerama without RandR, and
// one plain screen with neither. Started once for the program and stopped at its end.
class NestedServers : public ::testing::Environment {
public:
    // Only records whether each server started. The tests assert the flags themselves, so a server
    // that does not start fails just the tests that need it.
    void SetUp() override {
        twoHeads = new XServerProcess;
        oneScreen = new XServerProcess;
        // -noreset: a server that resets when its last client leaves refuses the next for a
        // moment.
        const QStringList common = {QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                                    QStringLiteral("-noreset"), QStringLiteral("-extension"),
                                    QStringLiteral("RANDR")};
        twoHeadsStarted =
            twoHeads->start(QStringLiteral("Xephyr"),
                            QStringList{QStringLiteral("-screen"), QStringLiteral("1920x1080"),
                                        QStringLiteral("-screen"), QStringLiteral("1920x1080"),
                                        QStringLiteral("+xinerama")} +
                                common);
        oneScreenStarted = oneScreen->start(
            QStringLiteral("Xephyr"),
            QStringList{QStringLiteral("-screen"), QStringLiteral("800x600")} + common);
    }
    void TearDown() override {
        delete twoHeads;
        delete oneScreen;
        twoHeads = oneScreen = nullptr;
    }

    // Static because the tests have no handle on the environment object. The pointers are valid
    // from SetUp to TearDown, which sets them back to null.
    static inline XServerProcess *twoHeads = nullptr;
    static inline XServerProcess *oneScreen = nullptr;
    static inline bool twoHeadsStarted = false;
    static inline bool oneScreenStarted = false;
};

// The environment must be registered before RUN_ALL_TESTS, and initialising a variable at
// namespace scope does that without a main function here. GoogleTest takes ownership of the
// object, so it must not be deleted by hand. Nothing reads the variable, hence maybe_unused.
[[maybe_unused]] ::testing::Environment *const gServers =
    ::testing::AddGlobalTestEnvironment(new NestedServers);

// Both nested servers run without RANDR, so the first row expects the Xinerama heads and the
// second a single monitor named ROOT that covers the whole 800x600 screen.
TEST(MonitorLayout, RandrMonitorsElseXineramaHeadsElseTheRootWindow) {
    ASSERT_TRUE(NestedServers::twoHeadsStarted) << NestedServers::twoHeads->errors().toStdString();
    ASSERT_TRUE(NestedServers::oneScreenStarted);
    struct Row {
        QString display;
        QList<QString> names;
        QList<QRect> rects;
    };
    const QList<Row> rows = {
        {NestedServers::twoHeads->display(),
         {QStringLiteral("XINERAMA-0"), QStringLiteral("XINERAMA-1")},
         {QRect(0, 0, 1920, 1080), QRect(1920, 0, 1920, 1080)}},
        {NestedServers::oneScreen->display(), {QStringLiteral("ROOT")}, {QRect(0, 0, 800, 600)}},
    };
    for (const Row &row : rows) {
        XcbDisplay display;
        ASSERT_EQ(display.open(row.display), 0) << row.display.toStdString();
        const QList<MonitorGeometry> monitors = display.monitors();
        // Asserted rather than expected, since the loop below uses the position of a monitor as
        // index into names and rects. The order of the heads is therefore checked as well.
        ASSERT_EQ(monitors.size(), row.names.size()) << row.display.toStdString();
        for (int i = 0; i < monitors.size(); ++i) {
            EXPECT_EQ(monitors[i].name, row.names[i]);
            EXPECT_EQ(monitors[i].rect, row.rects[i]);
            EXPECT_EQ(monitors[i].id, XcbDisplay::monitorIdForName(row.names[i]));
            // The way back: looking a monitor up by its id must lead to the same rectangle as its
            // place in the list.
            EXPECT_EQ(display.monitor(monitors[i].id).rect, row.rects[i]);
        }
    }
    // The test desktop has RandR 1.5: its monitor is named after its output.
    XcbDisplay desktop;
    ASSERT_EQ(desktop.open(QString()), 0);
    const QList<MonitorGeometry> monitors = desktop.monitors();
    ASSERT_EQ(monitors.size(), 1);
    // Neither fallback name may appear here, which tells the RandR answer from the other two.
    EXPECT_NE(monitors.first().name, QStringLiteral("ROOT"));
    EXPECT_FALSE(monitors.first().name.startsWith(QStringLiteral("XINERAMA")));
    EXPECT_EQ(monitors.first().rect, desktop.monitors().first().rect);
}

TEST(MonitorLayout, MonitorIdsArePositiveAndStable) {
    const QString names[] = {QStringLiteral("DP-1"), QStringLiteral("HDMI-A-0"),
                             QStringLiteral("ROOT"), QString()};
    for (const QString &name : names) {
        const int id = XcbDisplay::monitorIdForName(name);
        EXPECT_GT(id, 0);
        // Asked again with another QString of the same text: the id must depend on the name and on
        // nothing that changes between calls.
        EXPECT_EQ(id, XcbDisplay::monitorIdForName(QString(name)));
    }
    EXPECT_NE(XcbDisplay::monitorIdForName(QStringLiteral("DP-1")),
              XcbDisplay::monitorIdForName(QStringLiteral("DP-2")));
}

// The manager of this program captures the two-head server: each head gets its own capturer,
// and each capturer sees its own half of the root window.
TEST(MonitorLayout, TwoHeadsGiveTwoCapturersWithTheirHalves) {
    ASSERT_TRUE(NestedServers::twoHeadsStarted);
    const QString display = NestedServers::twoHeads->display();
    X11Painter painter;
    ASSERT_TRUE(painter.open(display));
    // The heads lie side by side in one root window 3840 pixels wide, so the right one is painted
    // from x = 1920.
    painter.fill(QRect(0, 0, 1920, 1080), kLeft);
    painter.fill(QRect(1920, 0, 1920, 1080), kRight);

    // A stored mode beyond the last is read as the last, and not written back.
    ConfigurationManager::instance()->setGlobalValue(QLatin1String(ConfigKeys::screenCaptureMode),
                                                     7);
    // Labels of an earlier run: the second head keeps its "1"; the first head is new and gets
    // one more than the labels stored so far, the one of a monitor no longer attached included.
    const int leftId = XcbDisplay::monitorIdForName(QStringLiteral("XINERAMA-0"));
    const int rightId = XcbDisplay::monitorIdForName(QStringLiteral("XINERAMA-1"));
    // Stored labels are keyed by the monitor id in upper-case hexadecimal: an id of 48879 would be
    // found under BEEF.
    const QString leftKey = QString::number(leftId, 16).toUpper();
    const QString rightKey = QString::number(rightId, 16).toUpper();
    ConfigurationManager::instance()->setGlobalValue(
        QLatin1String(ConfigKeys::monitorIndexToDesc),
        QJsonObject{{rightKey, QStringLiteral("1")},
                    {QStringLiteral("DEAD"), QStringLiteral("2")}});
    // DISPLAY names the two-head server only while the manager is first asked for, then gets its
    // old value back, so the rest of the program still finds the test desktop.
    const QByteArray desktop = qgetenv("DISPLAY");
    qputenv("DISPLAY", display.toLocal8Bit());
    DeskDuplManager *manager = DeskDuplManager::instance();
    qputenv("DISPLAY", desktop);
    // The option object is reached through a property of the application. The cast gives null if
    // the property is unset or holds another type, hence the assertion before its use.
    auto *option = qobject_cast<DeskCaptureOption *>(
        qApp->property(DeskDuplManager::kOptionProperty).value<QObject *>());
    ASSERT_NE(option, nullptr);
    EXPECT_EQ(option->curMode(), 2);
    EXPECT_EQ(ConfigurationManager::instance()->globalValue(ConfigKeys::screenCaptureMode).toInt(),
              7);

    const QList<int> ids = manager->allCapturer();
    ASSERT_EQ(ids.size(), 2);
    // Compared as sets, so the order in which the manager lists its capturers is left open.
    EXPECT_EQ(QSet<int>(ids.begin(), ids.end()), (QSet<int>{leftId, rightId}));
    EXPECT_EQ(manager->capturerDesc(rightId), QStringLiteral("1"));
    // With 1 and 2 already stored the new label is 3, although only two monitors are attached.
    // Giving out 2 again would make this head share a label with the absent monitor stored as
    // DEAD.
    EXPECT_EQ(manager->capturerDesc(leftId), QStringLiteral("3"));
    const QJsonObject labels = ConfigurationManager::instance()
                                   ->globalValue(QLatin1String(ConfigKeys::monitorIndexToDesc))
                                   .toObject();
    EXPECT_EQ(labels, (QJsonObject{{rightKey, QStringLiteral("1")},
                                   {QStringLiteral("DEAD"), QStringLiteral("2")},
                                   {leftKey, QStringLiteral("3")}}));
    ASSERT_TRUE(TestSupport::settingsOnDisk());
    QFile saved(ConfigurationManager::instance()->configPath() + QStringLiteral("/global.json"));
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    const QJsonObject onDisk = QJsonDocument::fromJson(saved.readAll()).object();
    // A level absent from the file gives an empty object, so a setting that was not written fails
    // the comparison instead of stopping the test.
    EXPECT_EQ(onDisk.value(QStringLiteral("deskDuplManager"))
                  .toObject()
                  .value(QStringLiteral("monitorDescription"))
                  .toObject()
                  .value(QStringLiteral("indexToDesc"))
                  .toObject(),
              labels)
        << "a new label is saved the moment it is given";

    // The frame must have exactly the requested size: 1920 / 16 is 120, and 1080 / 16 is 67.5, cut
    // down to 67.
    auto uniform = [](const QImage &frame, QRgb color) {
        if (frame.size() != QSize(120, 67)) {
            return false;
        }
        for (int y = 0; y < frame.height(); ++y) {
            for (int x = 0; x < frame.width(); ++x) {
                if ((frame.pixel(x, y) & 0xFFFFFF) != color) {
                    return false;
                }
            }
        }
        return true;
    };
    // Each mode from a fresh acquisition, so the frames are that mode's.
    for (int mode : {2, 0, 1}) {
        // Set before the capturers are acquired, so both start out in this mode rather than change
        // to it halfway.
        option->setCurMode(mode);
        QSharedPointer<IDeskCapture> left = manager->acquireCapturer(leftId);
        QSharedPointer<IDeskCapture> right = manager->acquireCapturer(rightId);
        ASSERT_FALSE(left.isNull());
        ASSERT_FALSE(right.isNull());
        EXPECT_NE(left, right);
        EXPECT_EQ(left->originSize(), QSize(1920, 1080)) << "mode " << mode;
        EXPECT_EQ(right->originSize(), QSize(1920, 1080)) << "mode " << mode;
        // The collectors are in place before the output size is set, so they see the frames from
        // the first one of that size on.
        FrameCollector leftFrames(left.data());
        FrameCollector rightFrames(right.data());
        left->setOutputSize(QSize(120, 67));
        right->setOutputSize(QSize(120, 67));
        EXPECT_TRUE(TestSupport::waitUntil([&] { return uniform(leftFrames.last(), kLeft); }))
            << "mode " << mode;
        EXPECT_TRUE(TestSupport::waitUntil([&] { return uniform(rightFrames.last(), kRight); }))
            << "mode " << mode;
        // These become null when the objects are destroyed and do not keep them alive. They must
        // be taken while the shared pointers still hold the addresses.
        const QPointer<IDeskCapture> leftFront(left.data());
        const QPointer<IDeskCapture> rightFront(right.data());
        manager->releaseCapturer(leftId);
        manager->releaseCapturer(rightId);
        // A reference kept here would keep the front object alive into the next mode, so both are
        // dropped after the manager has been told.
        left.reset();
        right.reset();
        // Plain event processing does not carry out deletions deferred at this loop level, so they
        // are sent by hand until both objects are gone.
        EXPECT_TRUE(TestSupport::waitUntil([&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return leftFront.isNull() && rightFront.isNull();
        }));
    }
}

} // namespace
