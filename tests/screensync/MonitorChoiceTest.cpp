#include "ConfigKeys.h"
#include "ConfigurationManager.h"
#include "DeskCaptureOption.h"
#include "DeskDuplManager.h"
#include "IDeskCapture.h"
#include "LeftHalfScreen.h"
#include "LogCapture.h"
#include "RandrScreen.h"
#include "ScreenSyncSOptWidget.h"
#include "ScreenSyncTestSupport.h"
#include "TestSupport.h"
#include "X11Painter.h"
#include "XServerProcess.h"
#include "XcbDisplay.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QTest>

#include <atomic>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

using namespace ScreenSyncTest;

namespace {

const QString kEffect = QStringLiteral("com.glimora.screenSync.leftHalfScreen");
const QRect kLeftHalf(0, 0, 960, 540);
const QRect kRightHalf(960, 0, 960, 540);
const GM_RGB kRed = rgb(255, 0, 0);
const GM_RGB kBlue = rgb(0, 0, 255);

using Monitors = QList<RandrScreen::Monitor>;

// Two monitors side by side, the right one primary: the layout the manager is made with.
const Monitors kPrimaryRight = {{QStringLiteral("Left"), kLeftHalf, false},
                                {QStringLiteral("Right"), kRightHalf, true}};
const Monitors kPrimaryLeft = {{QStringLiteral("Left"), kLeftHalf, true},
                               {QStringLiteral("Right"), kRightHalf, false}};

int idOf(const QString &name) {
    return XcbDisplay::monitorIdForName(name);
}

QList<int> idsOf(const QStringList &names) {
    QList<int> ids;
    for (const QString &name : names) {
        ids << idOf(name);
    }
    return ids;
}

// A small virtual 1920x540 server (the mode that copies whole pictures stays cheap) whose left
// half is red and right half blue, cut into monitors with RandR as `xrandr --setmonitor` does. The
// program's capture manager is made on it (once per process) with the primary monitor on the
// right.
class TwoMonitorDesk : public ::testing::Environment {
public:
    void SetUp() override {
        server = new XServerProcess;
        screen = new RandrScreen;
        painter = new X11Painter;
        // -noreset: the monitors outlive the connection that made them.
        ready = server->start(QStringLiteral("Xvfb"),
                              {QStringLiteral("-screen"), QStringLiteral("0"),
                               QStringLiteral("1920x540x24"), QStringLiteral("+extension"),
                               QStringLiteral("RANDR"), QStringLiteral("-nolisten"),
                               QStringLiteral("tcp"), QStringLiteral("-noreset")});
        ready = ready && screen->open(server->display()) && screen->setMonitors(kPrimaryRight) &&
                painter->open(server->display());
        if (!ready) {
            return;
        }
        painter->fill(kLeftHalf, qRgb(255, 0, 0));
        painter->fill(kRightHalf, qRgb(0, 0, 255));
        // Far from the left edges that the strip samples: the mode that draws the pointer in
        // must not show it there.
        painter->warpPointer(QPoint(1919, 539));
        painter->sync();
        const QByteArray desktop = qgetenv("DISPLAY");
        qputenv("DISPLAY", server->display().toLocal8Bit());
        DeskDuplManager::instance();
        qputenv("DISPLAY", desktop);
    }
    void TearDown() override {
        delete painter;
        delete screen;
        delete server;
    }

    static inline XServerProcess *server = nullptr;
    static inline RandrScreen *screen = nullptr;
    static inline X11Painter *painter = nullptr;
    static inline bool ready = false;
};

[[maybe_unused]] ::testing::Environment *const gDesk =
    ::testing::AddGlobalTestEnvironment(new TwoMonitorDesk);

DeskCaptureOption *captureOption() {
    return qobject_cast<DeskCaptureOption *>(
        qApp->property(DeskDuplManager::kOptionProperty).value<QObject *>());
}

// Applies the layout and waits until the manager lists the monitors on the screen, and only
// those, in that order.
::testing::AssertionResult arrange(const Monitors &layout, const QStringList &order) {
    if (!TwoMonitorDesk::screen->setMonitors(layout)) {
        return ::testing::AssertionFailure() << TwoMonitorDesk::screen->error().toStdString();
    }
    const QList<int> wanted = idsOf(order);
    QList<int> listed;
    const bool ordered = TestSupport::waitUntil([&] {
        listed = DeskDuplManager::instance()->allCapturer();
        return listed == wanted;
    });
    if (!ordered) {
        QStringList ids;
        for (int id : listed) {
            ids << QString::number(id);
        }
        return ::testing::AssertionFailure() << "the manager lists " << ids.join(' ').toStdString()
                                             << ", wanted " << order.join(' ').toStdString();
    }
    return ::testing::AssertionSuccess();
}

// Capturers let go are deleted later on the main thread, which in a test runs no event loop of
// its own: without this, every capturer of the run would go on capturing.
void deleteReleasedCapturers() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

QVector<qintptr> entriesOf(const QStringList &names) {
    QVector<qintptr> ids;
    for (const QString &name : names) {
        ids << idOf(name);
    }
    return ids;
}

QJsonValue storedSource(const QString &ctlId) {
    return ConfigurationManager::instance()->effectJsonValue(
        kEffect, ctlId, QLatin1String(ConfigKeys::Effect::sourceIndex));
}

// A left-edge strip on a worker, with the colours it sends. The worker is shared, as the effects
// manager hands it to the panel.
class Strip {
public:
    explicit Strip(const QString &ctlId)
        : m_ctlId(ctlId) {
        make();
    }
    ~Strip() {
        unbind();
        m_worker->unload();
    }
    void load() { m_worker->load(strip(m_ctlId, {10}, 10)); }
    // The worker loads again, as after another effect and back or a strip unplugged and plugged
    // in: a new worker of the same effect and strip, shown on the panel when the old one was.
    void reload() {
        const bool shown = m_panel != nullptr;
        unbind();
        m_worker->unload();
        deleteReleasedCapturers();
        m_last.clear();
        make();
        load();
        if (shown) {
            showOn(ScreenSyncSOptWidget::instance());
        }
    }
    void showOn(ScreenSyncSOptWidget *panel) {
        m_panel = panel;
        panel->setEffectWorker(m_worker);
    }
    AbsScreenSync *worker() const { return m_worker.data(); }
    // Waits until every LED shows the colour; says what the strip showed when it does not.
    ::testing::AssertionResult shows(GM_RGB colour) {
        if (TestSupport::waitUntil([&] { return allAre(colour); })) {
            return ::testing::AssertionSuccess();
        }
        std::string seen;
        for (const QVector<GM_RGB> &line : m_last) {
            for (GM_RGB c : line) {
                seen += text(c);
            }
        }
        return ::testing::AssertionFailure()
               << "the strip shows " << (seen.empty() ? "nothing" : seen) << ", capturing "
               << m_worker->inputSourceIdx();
    }

private:
    void make() {
        m_worker = QSharedPointer<LeftHalfScreen>(new LeftHalfScreen(effectRecord(kEffect)),
                                                  &QObject::deleteLater);
        QObject::connect(m_worker.data(),
                         qOverload<const ColorFrame &>(&IEffectWorker::updateColors), &m_receiver,
                         [this](const ColorFrame &colors) { m_last = colors; });
    }
    void unbind() {
        if (m_panel != nullptr) {
            m_panel->setEffectWorker(IEffectWorkerPtr());
            m_panel = nullptr;
        }
    }
    bool allAre(GM_RGB colour) const {
        if (m_last.isEmpty() || m_last[0].isEmpty()) {
            return false;
        }
        for (GM_RGB c : m_last[0]) {
            if (c.r != colour.r || c.g != colour.g || c.b != colour.b) {
                return false;
            }
        }
        return true;
    }

    QString m_ctlId;
    QObject m_receiver;
    ColorFrame m_last;
    QSharedPointer<LeftHalfScreen> m_worker;
    ScreenSyncSOptWidget *m_panel = nullptr;
};

class MonitorChoice : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(TwoMonitorDesk::ready) << TwoMonitorDesk::server->errors().toStdString()
                                           << TwoMonitorDesk::screen->error().toStdString();
    }
    void TearDown() override {
        EXPECT_TRUE(allWorkersGone());
        deleteReleasedCapturers();
    }
};

// The manager was made with the primary monitor on the right: it comes first, and the labels of
// monitors seen for the first time follow the list, in the manager and in the panel.
TEST_F(MonitorChoice, TheListAndItsLabelsStartWithThePrimaryThenGoByPosition) {
    DeskDuplManager *manager = DeskDuplManager::instance();
    const QList<int> atStart = manager->allCapturer();
    ASSERT_GE(atStart.size(), 2);
    EXPECT_EQ(atStart.mid(0, 2), idsOf({QStringLiteral("Right"), QStringLiteral("Left")}));
    EXPECT_EQ(manager->capturerDesc(idOf(QStringLiteral("Right"))), QStringLiteral("1"));
    EXPECT_EQ(manager->capturerDesc(idOf(QStringLiteral("Left"))), QStringLiteral("2"));
    const QJsonObject labels = ConfigurationManager::instance()
                                   ->appConfig(QLatin1String(ConfigKeys::monitorIndexToDesc))
                                   .toObject();
    EXPECT_EQ(labels.value(QString::number(idOf(QStringLiteral("Right")), 16).toUpper()),
              QStringLiteral("1"));

    ScreenSyncSOptWidget *panel = ScreenSyncSOptWidget::instance();
    auto *combo = panel->findChild<QComboBox *>(QStringLiteral("comboBox"));
    ASSERT_NE(combo, nullptr);
    ASSERT_GE(combo->count(), 2);
    EXPECT_EQ(combo->itemText(0), QStringLiteral("屏幕1 (Right, 主显示器)"));
    EXPECT_EQ(combo->itemText(1), QStringLiteral("屏幕2 (Left)"));
    EXPECT_EQ(panel->sourceIds().mid(0, 2),
              (QVector<qintptr>{idOf(QStringLiteral("Right")), idOf(QStringLiteral("Left"))}));

    // Layouts that come during the run: the list is ordered anew, the primary first, then from
    // left to right and, in a column, from the top; a label once given stays.
    struct Row {
        const char *name;
        Monitors layout;
        QStringList order;
    };
    const Row rows[] = {
        {"primary on the left", kPrimaryLeft, {QStringLiteral("Left"), QStringLiteral("Right")}},
        {"three, the primary in the middle",
         {{QStringLiteral("Left"), QRect(0, 0, 640, 540), false},
          {QStringLiteral("Middle"), QRect(640, 0, 640, 540), true},
          {QStringLiteral("Right"), QRect(1280, 0, 640, 540), false}},
         {QStringLiteral("Middle"), QStringLiteral("Left"), QStringLiteral("Right")}},
        {"a column beside the primary",
         {{QStringLiteral("Bottom"), QRect(0, 270, 960, 270), false},
          {QStringLiteral("Top"), QRect(0, 0, 960, 270), false},
          {QStringLiteral("Right"), kRightHalf, true}},
         {QStringLiteral("Right"), QStringLiteral("Top"), QStringLiteral("Bottom")}},
        {"primary on the right", kPrimaryRight, {QStringLiteral("Right"), QStringLiteral("Left")}},
    };
    for (const Row &row : rows) {
        EXPECT_TRUE(arrange(row.layout, row.order)) << row.name;
        // The panel lists the monitors on the screen now, in the manager's order.
        EXPECT_TRUE(TestSupport::waitUntil([&] {
            return panel->sourceIds() == entriesOf(row.order);
        })) << row.name;
    }
    // A primary that comes to the monitor listed first leaves the order as it is and changes
    // only the mark.
    const Monitors noPrimary = {{QStringLiteral("Left"), kLeftHalf, false},
                                {QStringLiteral("Right"), kRightHalf, false}};
    const QStringList leftFirst = {QStringLiteral("Left"), QStringLiteral("Right")};
    ASSERT_TRUE(arrange(noPrimary, leftFirst));
    EXPECT_TRUE(TestSupport::waitUntil([&] { return combo->itemText(0) == "屏幕2 (Left)"; }))
        << combo->itemText(0).toStdString();
    ASSERT_TRUE(arrange(kPrimaryLeft, leftFirst));
    EXPECT_TRUE(TestSupport::waitUntil([&] {
        return combo->itemText(0) == "屏幕2 (Left, 主显示器)";
    })) << combo->itemText(0).toStdString();
    ASSERT_TRUE(arrange(kPrimaryRight, {QStringLiteral("Right"), QStringLiteral("Left")}));

    EXPECT_EQ(manager->capturerDesc(idOf(QStringLiteral("Right"))), QStringLiteral("1"));
    EXPECT_EQ(manager->capturerDesc(idOf(QStringLiteral("Left"))), QStringLiteral("2"));
    EXPECT_EQ(manager->capturerDesc(idOf(QStringLiteral("Middle"))), QStringLiteral("3"));
    // Top and Bottom came together: the one listed first got the first label.
    EXPECT_EQ(manager->capturerDesc(idOf(QStringLiteral("Top"))), QStringLiteral("4"));
    EXPECT_EQ(manager->capturerDesc(idOf(QStringLiteral("Bottom"))), QStringLiteral("5"));
}

// A strip for which nobody chose a monitor follows the primary one, wherever it is and in every
// capture mode.
TEST_F(MonitorChoice, AStripWithNoChoiceFollowsThePrimaryMonitorInEveryMode) {
    struct Row {
        const char *name;
        Monitors layout;
        QStringList order;
        GM_RGB colour;
    };
    const Row layouts[] = {
        {"primary on the left",
         kPrimaryLeft,
         {QStringLiteral("Left"), QStringLiteral("Right")},
         kRed},
        {"primary on the right",
         kPrimaryRight,
         {QStringLiteral("Right"), QStringLiteral("Left")},
         kBlue},
    };
    DeskCaptureOption *option = captureOption();
    ASSERT_NE(option, nullptr);
    for (const Row &row : layouts) {
        ASSERT_TRUE(arrange(row.layout, row.order)) << row.name;
        for (int mode : {0, 1, 2}) {
            option->setCurMode(mode);
            const QString ctl = QStringLiteral("T:NOCHOICE:%1:%2").arg(row.order.first()).arg(mode);
            Strip strip(ctl);
            strip.load();
            EXPECT_TRUE(strip.shows(row.colour)) << row.name << ", mode " << mode;
            EXPECT_EQ(strip.worker()->inputSourceIdx(), idOf(row.order.first()))
                << row.name << ", mode " << mode;
        }
    }
    option->setCurMode(0);
}

// A chosen monitor that is off when the strip starts is not a new choice: the stored id stays,
// the primary monitor stands in with one line in the log, and the chosen one is followed again
// as soon as it is back, and at the next start.
TEST_F(MonitorChoice, AChosenMonitorAwayAtTheStartStaysChosenAndIsFollowedWhenBack) {
    // "Side" has never been on this server: the manager learns of it only when it comes.
    const int side = idOf(QStringLiteral("Side"));
    ASSERT_FALSE(DeskDuplManager::instance()->allCapturer().contains(side));
    ASSERT_TRUE(arrange({{QStringLiteral("Left"), kLeftHalf, true}}, {QStringLiteral("Left")}));
    const QString ctl = QStringLiteral("T:CHOSEN");
    ConfigurationManager::instance()->setEffectJsonValue(
        kEffect, ctl, QLatin1String(ConfigKeys::Effect::sourceIndex), side);

    LogCapture log;
    {
        Strip strip(ctl);
        strip.load();
        EXPECT_TRUE(strip.shows(kRed)) << "the primary stands in";
        EXPECT_EQ(storedSource(ctl).toInt(), side) << "the choice was overwritten";
        EXPECT_EQ(strip.worker()->chosenSourceIdx(), side);
        EXPECT_EQ(log.count(QStringLiteral("is not on the screen")), 1)
            << log.lines().join('\n').toStdString();

        // The monitor comes back during the run.
        ASSERT_TRUE(arrange({{QStringLiteral("Left"), kLeftHalf, true},
                             {QStringLiteral("Side"), kRightHalf, false}},
                            {QStringLiteral("Left"), QStringLiteral("Side")}));
        EXPECT_TRUE(strip.shows(kBlue)) << "the chosen monitor is followed again";
        EXPECT_EQ(strip.worker()->inputSourceIdx(), side);
    }
    EXPECT_EQ(storedSource(ctl).toInt(), side);
    EXPECT_EQ(log.count(QStringLiteral("is not on the screen")), 1);

    // The next start finds it at once.
    log.clear();
    {
        Strip strip(ctl);
        strip.load();
        EXPECT_TRUE(strip.shows(kBlue));
        EXPECT_EQ(strip.worker()->inputSourceIdx(), side);
    }
    EXPECT_EQ(log.count(QStringLiteral("is not on the screen")), 0);
    EXPECT_EQ(storedSource(ctl).toInt(), side);
    ASSERT_TRUE(arrange(kPrimaryRight, {QStringLiteral("Right"), QStringLiteral("Left")}));
}

// The effect's settings file as it is on the disk, once the store's writes have reached it.
QJsonValue sourceInFile(const QString &ctlId) {
    if (!TestSupport::settingsOnDisk()) {
        ADD_FAILURE() << "the settings writer did not finish";
    }
    QFile file(ConfigurationManager::instance()->configPath() + QStringLiteral("/effects/") +
               QString(kEffect).replace(QLatin1Char('.'), QLatin1Char('_')) +
               QStringLiteral(".json"));
    if (!file.open(QIODevice::ReadOnly)) {
        return QJsonValue::Undefined;
    }
    return QJsonDocument::fromJson(file.readAll())
        .object()
        .value(ctlId)
        .toObject()
        .value(QLatin1String(ConfigKeys::Effect::sourceIndex));
}

// What the user sees after a step: the strip's colours (null: not looked at, the strip keeps
// its last colours), the monitor stored as the choice (empty: none), the panel's entries in
// order and the entry it shows.
struct Seen {
    const GM_RGB *colour;
    QString stored;
    QStringList entries;
    QString selected;
};

const QString kRightFirst = QStringLiteral("屏幕1 (Right, 主显示器)");
const QString kRight = QStringLiteral("屏幕1 (Right)");
const QString kLeft = QStringLiteral("屏幕2 (Left)");
const QString kLeftFirst = QStringLiteral("屏幕2 (Left, 主显示器)");
const QString kLeftAway = QStringLiteral("屏幕2 (Left, 已断开)");
const Monitors kRightAlone = {{QStringLiteral("Right"), kRightHalf, true}};

::testing::AssertionResult looksAsExpected(Strip &strip, ScreenSyncSOptWidget *panel,
                                           const QString &ctl, const Seen &seen) {
    deleteReleasedCapturers();
    if (seen.colour != nullptr) {
        const ::testing::AssertionResult colours = strip.shows(*seen.colour);
        if (!colours) {
            return colours;
        }
    }
    auto *combo = panel->findChild<QComboBox *>(QStringLiteral("comboBox"));
    auto *row = panel->findChild<QWidget *>(QStringLiteral("inputSourcesWidget"));
    const auto entries = [&] {
        QStringList texts;
        for (int i = 0; i < combo->count(); ++i) {
            texts << combo->itemText(i);
        }
        return texts;
    };
    const bool listed = TestSupport::waitUntil([&] {
        // Without the advanced rows the panel shows itself only with a monitor to choose.
        return entries() == seen.entries && combo->currentText() == seen.selected &&
               row->isVisibleTo(panel) == (seen.entries.size() > 1) &&
               panel->isHidden() == (seen.entries.size() < 2);
    });
    if (!listed) {
        return ::testing::AssertionFailure()
               << "the panel lists " << entries().join(QStringLiteral(" | ")).toStdString()
               << " showing " << combo->currentText().toStdString() << " (row shown "
               << row->isVisibleTo(panel) << ", panel hidden " << panel->isHidden() << ")";
    }
    if (seen.stored.isEmpty()) {
        TestSupport::waitForQueuedCalls(ConfigurationManager::instance());
        if (!sourceInFile(ctl).isUndefined() || !storedSource(ctl).isUndefined()) {
            return ::testing::AssertionFailure()
                   << "a monitor was stored without a choice: " << sourceInFile(ctl).toInt();
        }
    } else if (!TestSupport::waitUntil(
                   [&] { return sourceInFile(ctl).toInt(-1) == idOf(seen.stored); })) {
        return ::testing::AssertionFailure()
               << "the file stores " << sourceInFile(ctl).toInt(-1) << ", not " << idOf(seen.stored)
               << " (" << seen.stored.toStdString() << ")";
    }
    return ::testing::AssertionSuccess();
}

// Monitors that come and go, a primary that moves and picks in the panel during a run: after each
// change, and again after the worker loads anew (another effect and back, or the strip plugged in
// again), the strip shows the chosen monitor when it is there and else the primary one, only a
// choice is stored, and the panel lists the monitors on the screen with the one followed shown.
TEST_F(MonitorChoice, ChangesDuringARunLeaveNoStripStuckInEveryMode) {
    ScreenSyncSOptWidget *panel = ScreenSyncSOptWidget::instance();
    auto *combo = panel->findChild<QComboBox *>(QStringLiteral("comboBox"));
    ASSERT_NE(combo, nullptr);
    const auto pick = [&](const QString &name) {
        const int index = panel->sourceIds().indexOf(idOf(name));
        ASSERT_GE(index, 0) << name.toStdString() << " is not listed";
        Q_EMIT combo->activated(index);
    };
    using Action = std::function<void()>;
    const auto layout = [&](const Monitors &monitors, const QStringList &order) -> Action {
        return [&, monitors, order] {
            ASSERT_TRUE(arrange(monitors, order));
        };
    };
    const auto choose = [&](const QString &name) -> Action {
        return [&, name] {
            pick(name);
        };
    };
    struct Step {
        const char *what;
        Action act;
        Seen now;
        Seen reloaded;
    };
    const QStringList both = {kRightFirst, kLeft};
    const QString left = QStringLiteral("Left");
    const QString right = QStringLiteral("Right");
    const Action backToTwo = layout(kPrimaryRight, {right, left});
    const struct Row {
        const char *name;
        QVector<Step> steps;
    } rows[] = {
        {"the chosen monitor away and back",
         {{"Left chosen", choose(left), {&kRed, left, both, kLeft}, {&kRed, left, both, kLeft}},
          // Until the worker loads again the strip keeps the away monitor's last colours: the
          // list shows that monitor, marked. Loaded again, the primary stands in.
          {"Left away",
           layout(kRightAlone, {right}),
           {&kRed, left, {kRightFirst, kLeftAway}, kLeftAway},
           {&kBlue, left, {kRightFirst}, kRightFirst}},
          {"Left back", backToTwo, {&kRed, left, both, kLeft}, {&kRed, left, both, kLeft}}}},
        {"the absent entry picked",
         {{"Left picked as it leaves",
           [&] {
               // Picked before the panel has heard that it left.
               ASSERT_TRUE(TwoMonitorDesk::screen->setMonitors(kRightAlone));
               pick(left);
           },
           {&kBlue, left, {kRightFirst}, kRightFirst},
           {&kBlue, left, {kRightFirst}, kRightFirst}},
          {"Left back", backToTwo, {&kRed, left, both, kLeft}, {&kRed, left, both, kLeft}}}},
        {"the primary moved",
         {{"primary on the left",
           layout(kPrimaryLeft, {left, right}),
           {&kRed, QString(), {kLeftFirst, kRight}, kLeftFirst},
           {&kRed, QString(), {kLeftFirst, kRight}, kLeftFirst}},
          {"primary on the right",
           backToTwo,
           {&kBlue, QString(), both, kRightFirst},
           {&kBlue, QString(), both, kRightFirst}}}},
        {"a monitor arriving with the panel shown",
         {{"Right alone",
           layout(kRightAlone, {right}),
           {&kBlue, QString(), {kRightFirst}, kRightFirst},
           {&kBlue, QString(), {kRightFirst}, kRightFirst}},
          {"Left arrives",
           backToTwo,
           {&kBlue, QString(), both, kRightFirst},
           {&kBlue, QString(), both, kRightFirst}},
          {"Left chosen", choose(left), {&kRed, left, both, kLeft}, {&kRed, left, both, kLeft}}}},
    };

    DeskCaptureOption *option = captureOption();
    ASSERT_NE(option, nullptr);
    for (int mode : {0, 1, 2}) {
        option->setCurMode(mode);
        for (const Row &row : rows) {
            SCOPED_TRACE(std::string(row.name) + ", mode " + std::to_string(mode));
            ASSERT_TRUE(arrange(kPrimaryRight, {right, left}));
            const QString ctl = QStringLiteral("T:RUN:%1:%2").arg(row.name).arg(mode);
            Strip strip(ctl);
            strip.load();
            strip.showOn(panel);
            // As the control page shows it.
            panel->show();
            ASSERT_TRUE(looksAsExpected(strip, panel, ctl, {&kBlue, QString(), both, kRightFirst}));
            for (const Step &step : row.steps) {
                SCOPED_TRACE(step.what);
                step.act();
                ASSERT_FALSE(::testing::Test::HasFatalFailure());
                EXPECT_TRUE(looksAsExpected(strip, panel, ctl, step.now)) << "after the change";
                strip.reload();
                EXPECT_TRUE(looksAsExpected(strip, panel, ctl, step.reloaded))
                    << "after loading again";
            }
        }
    }
    panel->hide();
    option->setCurMode(0);
    ASSERT_TRUE(arrange(kPrimaryRight, {right, left}));
}

// The list open while monitors come and go: one that comes is listed whole, with no scroll arrow
// and no entry cut off, one that goes leaves no blank row, and the entry the user highlighted
// stays highlighted through every change, so that Return picks it.
TEST_F(MonitorChoice, AnOpenListFollowsTheMonitorsAndKeepsTheHighlightedEntry) {
    const QString left = QStringLiteral("Left");
    const QString right = QStringLiteral("Right");
    const QString middle = QStringLiteral("Middle");
    ASSERT_TRUE(arrange(kPrimaryRight, {right, left}));
    const QString ctl = QStringLiteral("T:OPENLIST");
    {
        Strip strip(ctl);
        strip.load();
        ScreenSyncSOptWidget *panel = ScreenSyncSOptWidget::instance();
        strip.showOn(panel);
        panel->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(panel, TestSupport::kWaitMs));
        auto *combo = panel->findChild<QComboBox *>(QStringLiteral("comboBox"));
        ASSERT_NE(combo, nullptr);
        ASSERT_TRUE(TestSupport::waitUntil([&] {
            return panel->sourceIds() == entriesOf({right, left}) && combo->currentIndex() == 0;
        }));
        QAbstractItemView *view = combo->view();
        combo->showPopup();
        ASSERT_TRUE(TestSupport::waitUntil([&] {
            return TestSupport::openListTrouble(combo).isEmpty();
        })) << TestSupport::openListTrouble(combo).toStdString();
        const auto highlighted = [&]() -> qintptr {
            const int row = view->currentIndex().row();
            return row >= 0 && row < panel->sourceIds().size() ? panel->sourceIds().at(row) : -1;
        };
        QTest::keyClick(view, Qt::Key_Down);
        ASSERT_EQ(highlighted(), idOf(left)) << "Down did not highlight the second entry";

        const struct Row {
            const char *what;
            Monitors layout;
            QStringList order;
        } rows[] = {
            {"a monitor comes",
             {{left, QRect(0, 0, 640, 540), false},
              {middle, QRect(640, 0, 640, 540), true},
              {right, QRect(1280, 0, 640, 540), false}},
             {middle, left, right}},
            {"a monitor goes", kPrimaryRight, {right, left}},
            {"the primary moves", kPrimaryLeft, {left, right}},
            {"the primary moves back", kPrimaryRight, {right, left}},
        };
        for (const Row &row : rows) {
            SCOPED_TRACE(row.what);
            ASSERT_TRUE(arrange(row.layout, row.order));
            EXPECT_TRUE(TestSupport::waitUntil([&] {
                return panel->sourceIds() == entriesOf(row.order) &&
                       TestSupport::openListTrouble(combo).isEmpty() && highlighted() == idOf(left);
            })) << "the open list lists "
                << panel->sourceIds().size() << " monitors, "
                << TestSupport::openListTrouble(combo).toStdString() << ", highlights "
                << highlighted() << " (Left is " << idOf(left) << ")";
        }
        QTest::keyClick(view, Qt::Key_Return);
        EXPECT_FALSE(view->isVisible()) << "Return did not close the list";
        EXPECT_EQ(combo->currentText(), kLeft);
        EXPECT_TRUE(TestSupport::waitUntil([&] {
            return strip.worker()->chosenSourceIdx() == idOf(left);
        })) << "Return did not choose the highlighted monitor: the strip follows "
            << strip.worker()->chosenSourceIdx();
        EXPECT_TRUE(strip.shows(kRed));
        combo->hidePopup();
        panel->hide();
    }
    ASSERT_TRUE(arrange(kPrimaryRight, {right, left}));
}

// A capturer whose set-up failed because its monitor was away (the mode changed meanwhile) makes
// no frames; it is set up again when the monitor is back, at the size asked of it before.
TEST_F(MonitorChoice, ACapturerThatFoundItsMonitorAwayIsSetUpAgainWhenItReturns) {
    DeskDuplManager *manager = DeskDuplManager::instance();
    DeskCaptureOption *option = captureOption();
    ASSERT_NE(option, nullptr);
    const QString right = QStringLiteral("Right");
    const int left = idOf(QStringLiteral("Left"));
    const QSize small(120, 67);
    QSharedPointer<IDeskCapture> capturer = manager->acquireCapturer(left);
    ASSERT_TRUE(capturer);
    ASSERT_TRUE(capturer->setOutputSize(small));
    std::atomic<int> frames{0};
    std::atomic<int> width{0};
    QObject receiver;
    // Direct: the frames come on the capture thread.
    QObject::connect(
        capturer.data(), &IDeskCapture::frameTick, &receiver,
        [&](const QImage &frame) {
            width = frame.width();
            ++frames;
        },
        Qt::DirectConnection);

    ASSERT_TRUE(arrange(kRightAlone, {right}));
    EXPECT_FALSE(manager->acquireCapturer(left)) << "a monitor away is not handed out";
    option->setCurMode(2);
    EXPECT_TRUE(TestSupport::waitUntil([&] { return capturer->originSize() == QSize(-1, -1); }))
        << "the new mode found its monitor away";
    frames = 0;

    ASSERT_TRUE(arrange(kPrimaryRight, {right, QStringLiteral("Left")}));
    EXPECT_TRUE(TestSupport::waitUntil([&] { return capturer->originSize() == kLeftHalf.size(); }));
    EXPECT_EQ(capturer->outputSize(), small);
    EXPECT_TRUE(TestSupport::waitUntil([&] { return frames > 0; })) << "no frames";
    EXPECT_EQ(width.load(), small.width());

    capturer.reset();
    manager->releaseCapturer(left);
    option->setCurMode(0);
}

// A monitor switched off and on again under a capturer that follows it is one line in the log
// each way, in every mode: the capturer's own, and no second one from the manager.
TEST_F(MonitorChoice, AHeldMonitorSwitchedOffAndOnAgainIsOneLineEachWayInEveryMode) {
    DeskDuplManager *manager = DeskDuplManager::instance();
    DeskCaptureOption *option = captureOption();
    ASSERT_NE(option, nullptr);
    const QString left = QStringLiteral("Left");
    const int leftId = idOf(left);
    const auto linesOfLeft = [&](const LogCapture &log) {
        // Once a second of frame periods has passed after the change.
        TestSupport::spin(1000);
        QStringList lines;
        for (const QString &line : log.lines()) {
            if (line.contains(left) || line.contains(QString::number(leftId))) {
                lines << line;
            }
        }
        return lines;
    };
    const char *const capturerTags[] = {"[XShmCapturer]: Capturing monitor Left",
                                        "[XDamageCapturer]: Capturing monitor Left",
                                        "[XGetImageCapturer]: Capturing monitor Left"};
    for (int mode : {0, 1, 2}) {
        SCOPED_TRACE(mode);
        QSharedPointer<IDeskCapture> capturer;
        {
            // The capturer of the mode, set up: a mode change reaches a capturer queued.
            LogCapture log;
            option->setCurMode(mode);
            capturer = manager->acquireCapturer(leftId);
            ASSERT_TRUE(capturer);
            ASSERT_TRUE(log.waitFor(QString::fromLatin1(capturerTags[mode])))
                << log.lines().join('\n').toStdString();
            ASSERT_TRUE(
                TestSupport::waitUntil([&] { return capturer->originSize() == kLeftHalf.size(); }));
            linesOfLeft(log);
        }
        {
            LogCapture log;
            ASSERT_TRUE(arrange(kRightAlone, {QStringLiteral("Right")}));
            EXPECT_TRUE(log.waitFor(QStringLiteral("waiting for it to come back")));
            const QStringList lines = linesOfLeft(log);
            EXPECT_EQ(lines.size(), 1) << "switched off:\n" << lines.join('\n').toStdString();
        }
        {
            LogCapture log;
            ASSERT_TRUE(arrange(kPrimaryRight, {QStringLiteral("Right"), left}));
            EXPECT_TRUE(
                TestSupport::waitUntil([&] { return capturer->originSize() == kLeftHalf.size(); }));
            const QStringList lines = linesOfLeft(log);
            EXPECT_EQ(lines.size(), 1) << "back:\n" << lines.join('\n').toStdString();
        }
        capturer.reset();
        manager->releaseCapturer(leftId);
        deleteReleasedCapturers();
    }
    option->setCurMode(0);
}

// Holders come and go on another thread while a monitor leaves and comes back, round after
// round. The manager taking the monitors back never undoes an acquisition or a release made
// meanwhile: the capturer stays the one held throughout and goes with the last release.
TEST_F(MonitorChoice, AcquisitionsAndReleasesOnAnotherThreadSurviveMonitorsComingAndGoing) {
    constexpr int kRounds = 60;
    DeskDuplManager *manager = DeskDuplManager::instance();
    const QString right = QStringLiteral("Right");
    const int left = idOf(QStringLiteral("Left"));
    const Monitors rightAlone = {{right, kRightHalf, true}};
    ASSERT_TRUE(arrange(kPrimaryRight, {right, QStringLiteral("Left")}));
    const QSharedPointer<IDeskCapture> held = manager->acquireCapturer(left);
    ASSERT_TRUE(held);

    // The count's line of every acquisition and release would flood the test's output.
    QLoggingCategory::setFilterRules(QStringLiteral("default.info=false"));
    std::atomic<bool> stop{false};
    std::atomic<bool> done{false};
    std::atomic<int> pairs{0};
    std::thread holder([&] {
        while (!stop) {
            if (manager->acquireCapturer(left)) {
                manager->releaseCapturer(left);
                ++pairs;
            }
        }
        done = true;
    });
    for (int round = 0; round < kRounds; ++round) {
        EXPECT_TRUE(arrange(rightAlone, {right})) << "round " << round;
        EXPECT_TRUE(arrange(kPrimaryRight, {right, QStringLiteral("Left")})) << "round " << round;
    }
    stop = true;
    // The holder may wait for this thread to make a capturer dropped too early.
    EXPECT_TRUE(TestSupport::waitUntil([&] { return done.load(); }));
    holder.join();
    QLoggingCategory::setFilterRules(QString());
    EXPECT_GT(pairs.load(), 0) << "the holder never got the capturer";

    EXPECT_EQ(manager->capturer(left), held) << "an acquisition was undone: the capturer went";
    manager->releaseCapturer(left);
    EXPECT_TRUE(manager->capturer(left).isNull())
        << "a release was undone: the capturer captures for nobody";
    deleteReleasedCapturers();
}

} // namespace
