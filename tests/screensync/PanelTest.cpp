/*
 * Exercises the two screen-sync option panels, the video source panel and the LED layout panel,
 * through their real child widgets and synthetic mouse, wheel and key events. Tests bind a probe
 * worker with setEffectWorker(), act on a slider, spin box or the scene, then compare the worker,
 * the stored configuration and the scene with the expected numbers. The source panel is one shared
 * instance whose slider positions carry over between tests, while the layout fixture builds a new
 * panel for each test. Panels have to be unbound and workers released before allWorkersGone() is
 * checked, because the probes are deleted later on their own thread.
 */
#include "ColorMap.h"
#include "ConfigurationManager.h"
#include "ControlPage.h"
#include "DeskDuplManager.h"
#include "EffectTestSupport.h"
#include "FrameItem.h"
#include "FullScreenMode.h"
#include "LEDItem.h"
#include "SSLOptWidget.h"
#include "ScreenSyncEditScene.h"
#include "ScreenSyncEditView.h"
#include "ScreenSyncSOptWidget.h"
#include "ScreenSyncTestSupport.h"
#include "TestSupport.h"
#include "TopHalfScreen.h"
#include "UiTestSupport.h"

#include <QApplication>
#include <QComboBox>
#include <QJsonArray>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTranslator>
#include <QWheelEvent>

#include <gtest/gtest.h>

using namespace ScreenSyncTest;

namespace {

// Serves both as the worker's effect id and as the key under which storedMap() looks up the saved
// layout, so the two have to stay the same.
const QString kFull = QStringLiteral("com.glimora.screenSync.fullScreen");

// Finds a widget by object name and type. findChild() returns null when nothing matches, and most
// callers dereference the result at once, so renaming a widget in the form crashes these tests
// instead of failing an expectation. Hidden widgets are found too.
template <class T>
T *child(QWidget *panel, const char *name) {
    return panel->findChild<T *>(QString::fromLatin1(name));
}

// Workers as the effects manager hands them to panels: shared, deleted on their own thread.
template <class Mode>
QSharedPointer<Probe<Mode>> sharedProbe(const QString &effectId) {
    // With deleteLater as deleter, dropping the last pointer only queues the deletion; the worker
    // disappears once the event loop of its thread handles it.
    return QSharedPointer<Probe<Mode>>(new Probe<Mode>(effectId), &QObject::deleteLater);
}

// Tests the source panel through the process-wide instance. Slider values left by one test are
// still there in the next, so a test that counts signals must first move the slider to a value it
// knows.
class SourcePanel : public ::testing::Test {
protected:
    void TearDown() override {
        // The panel outlives the test, so it is unbound here. Workers held in local variables of
        // the test body have already lost those pointers by now, which lets the next check expect
        // none to be left.
        panel->setEffectWorker(IEffectWorkerPtr());
        EXPECT_TRUE(allWorkersGone());
    }
    ScreenSyncSOptWidget *panel = ScreenSyncSOptWidget::instance();
    QSlider *blur = child<QSlider>(panel, "blurStrengthSlider");
    QSlider *saturation = child<QSlider>(panel, "saturationStrengthSlider");
};

TEST_F(SourcePanel, IsOneInstanceListingTheManagersMonitors) {
    EXPECT_EQ(ScreenSyncSOptWidget::instance(), panel);
    const QList<int> ids = DeskDuplManager::instance()->allCapturer();
    // Must stop the test on a mismatch, since the loop below indexes both lists with the same i.
    ASSERT_EQ(panel->sourceIds().size(), ids.size());
    auto *combo = child<QComboBox>(panel, "comboBox");
    ASSERT_EQ(combo->count(), ids.size());
    for (int i = 0; i < ids.size(); ++i) {
        EXPECT_EQ(panel->sourceIds().at(i), ids.at(i));
        // The test desktop's one output, which nothing made primary.
        EXPECT_EQ(combo->itemText(i),
                  QString::fromUtf8("屏幕%1 (screen)")
                      .arg(DeskDuplManager::instance()->capturerDesc(ids.at(i))));
    }
    // One monitor on the test desktop: nothing to choose, the row is hidden.
    EXPECT_EQ(child<QWidget>(panel, "inputSourcesWidget")->isVisibleTo(panel), ids.size() > 1);
    // The desktop shares nothing through a portal here: there is no dialog to choose in.
    auto *share = child<QPushButton>(panel, "shareScreensButton");
    ASSERT_NE(share, nullptr);
    EXPECT_FALSE(share->isVisibleTo(panel));
    // Shown by a page, it stays hidden while it has no row to show.
    panel->show();
    // isHidden() reads the panel's own state, whatever its parents do. With one monitor and the
    // blur row hidden, show() must therefore leave the panel hidden; with either row available it
    // must appear.
    EXPECT_EQ(panel->isHidden(), ids.size() < 2 && child<QWidget>(panel, "blurWidget")->isHidden());
    panel->hide();
    EXPECT_EQ(panel->size().width(), 443);
}

// The rows are the advanced mode's; their texts are there either way.
TEST_F(SourcePanel, SpeaksTheChosenLanguage) {
    // One row per language. The %1 in the screen text is filled with the capturer's description,
    // so only the words around it are translated.
    const struct {
        const char *code;
        const char *source;
        const char *blur;
        const char *saturation;
        const char *screen;
    } languages[] = {
        {"zh", "视频源", "  模糊", "饱和度", "屏幕%1 (screen)"},
        {"en", "Video source", "  Blur", "Saturation", "Screen %1 (screen)"},
    };
    for (const auto &language : languages) {
        SCOPED_TRACE(language.code);
        EffectTest::ProgramLanguage chosen(QString::fromLatin1(language.code));
        ASSERT_TRUE(chosen.isLoaded());
        EXPECT_EQ(child<QLabel>(panel, "label")->text(), QString::fromUtf8(language.source));
        EXPECT_EQ(child<QLabel>(panel, "label_2")->text(), QString::fromUtf8(language.blur));
        EXPECT_EQ(child<QLabel>(panel, "label_3")->text(), QString::fromUtf8(language.saturation));
        // Guards the at(0) below, which needs at least one monitor.
        ASSERT_FALSE(panel->sourceIds().isEmpty());
        EXPECT_EQ(child<QComboBox>(panel, "comboBox")->itemText(0),
                  QString::fromUtf8(language.screen)
                      .arg(DeskDuplManager::instance()->capturerDesc(panel->sourceIds().at(0))));
    }
}

// Saturation maps 0..200 to -1..1 as value / 100 - 1, so 150 gives 0.5; blur maps to value / 100,
// so 37 gives 0.37.
TEST_F(SourcePanel, SlidersSendTheirStrengthsAndLogThem) {
    QSignalSpy blurSpy(panel, &ScreenSyncSOptWidget::blurChanged);
    QSignalSpy saturationSpy(panel, &ScreenSyncSOptWidget::saturationChanged);
    EffectTest::UserLogCapture log;
    struct Case {
        int value;
        float strength;
    };
    // A slider signals only when its value changes. Starting from 120 makes the first case, 100, a
    // real change even if an earlier test left the slider there.
    saturation->setValue(120);
    for (const Case &c : {Case{100, 0.0f}, Case{0, -1.0f}, Case{200, 1.0f}, Case{150, 0.5f}}) {
        saturation->setValue(c.value);
        ASSERT_FALSE(saturationSpy.isEmpty());
        // takeLast() reads the newest signal, because the one sent for 120 may still be in the
        // spy.
        EXPECT_FLOAT_EQ(saturationSpy.takeLast().at(0).toFloat(), c.strength) << c.value;
    }
    // Two different values give exactly two signals, provided the shared slider did not already
    // stand at 36. The first is dropped so that the second can be checked.
    blur->setValue(36);
    blur->setValue(37);
    ASSERT_EQ(blurSpy.size(), 2);
    blurSpy.takeFirst();
    EXPECT_FLOAT_EQ(blurSpy.takeFirst().at(0).toFloat(), 0.37f);
    EXPECT_TRUE(log.messages().contains("Blur changed to 0.37"))
        << log.messages().join('|').toStdString();
    // 0.5 comes from the last case of the loop, 150.
    EXPECT_TRUE(log.messages().contains("Saturation changed to 0.5"));
}

// Binding shows the worker's values and sends nothing back; afterwards the panel drives only the
// worker shown, never one shown before.
TEST_F(SourcePanel, ShowsOneWorkerAtATimeWithoutCrossTalk) {
    // Both workers have the same effect id and differ in their strips, so the panel cannot tell
    // them apart by id and has to follow the worker object itself.
    auto first = sharedProbe<TopHalfScreen>("com.glimora.screenSync.topHalfScreen");
    auto second = sharedProbe<TopHalfScreen>("com.glimora.screenSync.topHalfScreen");
    first->use(strip("T:PANEL1", {5}, 5));
    second->use(strip("T:PANEL2", {5}, 5));
    // Gives the two workers different saturations: 0.0 shows as 100 on the slider, and the
    // untouched 1.0 of the second as 200.
    first->setSaturationStrength(0.0f);
    // The spies exist before the first binding, so a signal sent while the sliders are being
    // loaded would be counted.
    QSignalSpy blurSpy(panel, &ScreenSyncSOptWidget::blurChanged);
    QSignalSpy saturationSpy(panel, &ScreenSyncSOptWidget::saturationChanged);

    panel->setEffectWorker(first);
    EXPECT_EQ(blur->value(), 50);
    EXPECT_EQ(saturation->value(), 100);
    panel->setEffectWorker(second); // the default saturation 1.0
    EXPECT_EQ(saturation->value(), 200);
    EXPECT_EQ(blurSpy.size() + saturationSpy.size(), 0) << "loading values sends nothing";

    blur->setValue(20);
    // The strength travels as a float, so the worker ends up with 0.2f widened to double, which is
    // not equal to the double 0.2. Comparing with plain 0.2 would wait in vain.
    EXPECT_TRUE(TestSupport::waitUntil([&] { return second->blurStrength() == double(0.2f); }));
    // Leaves time for a change sent to the wrong worker to arrive; without the pause the next
    // check could pass too early.
    TestSupport::spin(100);
    EXPECT_DOUBLE_EQ(first->blurStrength(), 0.5);

    panel->setEffectWorker(first);
    // The slider stood at 20 for the second worker and must return to the first one's own 0.5.
    EXPECT_EQ(blur->value(), 50);
    // 60 / 100 - 1 = -0.4, meant for the first worker alone; the second has to keep 1.0 and its
    // earlier blur of 0.2f.
    saturation->setValue(60);
    EXPECT_TRUE(
        TestSupport::waitUntil([&] { return first->saturationStrength() == double(-0.4f); }));
    TestSupport::spin(100);
    EXPECT_DOUBLE_EQ(second->saturationStrength(), 1.0);
    EXPECT_EQ(second->blurStrength(), double(0.2f));
}

TEST_F(SourcePanel, AWorkerOfAnotherKindIsIgnored) {
    // 33 is a marker: if the panel loaded anything from the foreign worker, the slider would
    // probably move away from it.
    blur->setValue(33);
    EffectWorkerOptions record;
    record.id = QStringLiteral("com.glimora.colorful.ColorMap_3");
    const IEffectWorkerPtr other = makeEffectWorkerPtr(new ColorMap(record));
    panel->setEffectWorker(other);
    EXPECT_EQ(blur->value(), 33);
    QSignalSpy blurSpy(panel, &ScreenSyncSOptWidget::blurChanged);
    // 34 differs from the marker, so the slider does signal, and the count of one shows that the
    // panel's own signal survives an ignored binding.
    blur->setValue(34);
    EXPECT_EQ(blurSpy.size(), 1) << "the panel still works, connected to nobody";
}

// The layout panel over a full-screen worker whose layout is loaded, in a view of known size.
class LayoutPanel : public ::testing::Test {
protected:
    // Fixes the view at 600 x 400 so that scene coordinates can be computed by hand: a 120 x 67
    // grid gets cells of 600 / 120 = 5 and a scene 67 * 5 = 335 high. If the window is not exposed
    // in time, the test body is skipped and worker stays null, which TearDown tolerates.
    void SetUp() override {
        panel.resize(843, 620);
        panel.show();
        view()->setFixedSize(600, 400);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel, TestSupport::kWaitMs));
        worker = sharedProbe<FullScreenMode>(kFull);
    }
    // Here worker is a fixture member and outlives the test body, so it must be reset by hand
    // before the check for remaining workers.
    void TearDown() override {
        panel.setEffectWorker(IEffectWorkerPtr());
        worker.reset();
        EXPECT_TRUE(allWorkersGone());
    }
    // Gives the worker its layout first and binds it second, so the panel finds a finished layout
    // to show. Tests use different ctlId values because the layouts are stored under them and
    // would otherwise mix.
    void load(const QString &ctlId, uint32_t n, uint32_t direction = 0) {
        worker->useWithLayout(strip(ctlId, {n}, n, direction));
        panel.setEffectWorker(worker);
    }
    ScreenSyncEditView *view() { return panel.editor(); }
    ScreenSyncEditScene *scene() { return view()->editScene(); }
    // Yields an empty object when nothing is stored for the controller, which is how a test proves
    // that nothing was written.
    QJsonObject storedMap(const QString &ctlId) {
        return ConfigurationManager::instance()->effectJsonValue(kFull, ctlId, "map").toObject();
    }
    // Presses on a scene point, moves to another and releases there, as a mouse does.
    void drag(QPointF from, QPointF to, Qt::MouseButton button) {
        // The view settles its scroll position on the event loop after a change of the scene.
        QTest::qWait(20);
        QWidget *viewport = view()->viewport();
        // Both ends are turned into viewport pixels before the press. A drag that scrolls the view
        // therefore does not bend its own path. Pixels are whole numbers, so a drop can land
        // slightly off the scene point asked for.
        const QPoint a = view()->mapFromScene(from);
        const QPoint b = view()->mapFromScene(to);
        QMouseEvent press(QEvent::MouseButtonPress, a, viewport->mapToGlobal(a), button, button,
                          Qt::NoModifier);
        QApplication::sendEvent(viewport, &press);
        for (int step = 1; step <= 4; ++step) {
            // Four evenly spaced moves, the last one exactly on b, so the release happens where
            // the pointer already is.
            const QPoint p = a + (b - a) * step / 4;
            // A move names no button that caused it but lists the held one in the buttons state;
            // the release below does the opposite, as Qt reports real input.
            QMouseEvent move(QEvent::MouseMove, p, viewport->mapToGlobal(p), Qt::NoButton, button,
                             Qt::NoModifier);
            QApplication::sendEvent(viewport, &move);
        }
        QMouseEvent release(QEvent::MouseButtonRelease, b, viewport->mapToGlobal(b), button,
                            Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &release);
    }
    // The pointer comes to rest on a scene point with no button held.
    void moveMouse(QPointF to) {
        QTest::qWait(20);
        QWidget *viewport = view()->viewport();
        const QPoint at = view()->mapFromScene(to);
        QMouseEvent move(QEvent::MouseMove, at, viewport->mapToGlobal(at), Qt::NoButton,
                         Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &move);
    }
    // The index counts from zero, and the result is in scene coordinates, which change with the
    // zoom.
    QPointF centreOf(int led) { return scene()->ledItems().at(led)->sceneBoundingRect().center(); }

    QTemporaryDir empty;
    // Has to be declared after empty, whose path it takes. Members are destroyed in reverse order,
    // so it goes before the directory is removed.
    ScreenSyncTest::CurrentFolder cwd{empty.path()}; // no layout files: row-major
    SSLOptWidget panel;
    QSharedPointer<Probe<FullScreenMode>> worker;
};

TEST_F(LayoutPanel, BindingShowsTheWorkersGridAndLayoutWithoutChangingIt) {
    load("T:BIND", 12);
    EXPECT_EQ(child<QSpinBox>(&panel, "widthBox")->value(), 120);
    EXPECT_EQ(child<QSpinBox>(&panel, "heightBox")->value(), 67);
    EXPECT_TRUE(storedMap("T:BIND").isEmpty()) << "nothing was sent back";
    EXPECT_EQ(scene()->gridSize(), QSize(120, 67));
    // Scene height in floating point: a 120 x 67 grid in a 600 px view is 600 x 335.
    EXPECT_EQ(scene()->sceneRect(), QRectF(0, 0, 600, 335));
    // Stops the test before the loop indexes twelve items.
    ASSERT_EQ(scene()->ledItems().size(), 12);
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(scene()->ledItems().at(i)->gridPos(), QPoint(i, 0));
        EXPECT_EQ(centreOf(i), QPointF(i * 5 + 2.5, 2.5));
    }
}

TEST_F(LayoutPanel, SpeaksTheChosenLanguage) {
    load("T:LANG", 12);
    const struct {
        const char *code;
        const char *width;
        const char *height;
        const char *reset;
    } languages[] = {{"zh", "宽:", "高:", "重置"}, {"en", "W:", "H:", "Reset"}};
    for (const auto &language : languages) {
        SCOPED_TRACE(language.code);
        EffectTest::ProgramLanguage chosen(QString::fromLatin1(language.code));
        ASSERT_TRUE(chosen.isLoaded());
        EXPECT_EQ(child<QLabel>(&panel, "label")->text(), QString::fromUtf8(language.width));
        EXPECT_EQ(child<QLabel>(&panel, "label_2")->text(), QString::fromUtf8(language.height));
        EXPECT_EQ(child<QPushButton>(&panel, "resetBtn")->text(),
                  QString::fromUtf8(language.reset));
        EffectTest::saveScreenshot(&panel, QStringLiteral("screensync-layout-panel-") +
                                               QLatin1String(language.code));
    }
}

TEST_F(LayoutPanel, ADroppedSquareSnapsToTheCellUnderItsCentreAndIsStored) {
    load("T:DROP", 5);
    // LED 5 (id 4) dropped with its centre near a corner of cell (22, 12), which spans
    // (110, 60) to (115, 65).
    drag(centreOf(4), QPointF(114.4, 60.6), Qt::LeftButton);
    // 114.4 / 5 = 22.88 and 60.6 / 5 = 12.12, so the cell is found by rounding down, not by the
    // nearest cell centre. The square then moves to the middle of that cell, (112.5, 62.5).
    EXPECT_EQ(scene()->ledItems().at(4)->gridPos(), QPoint(22, 12));
    EXPECT_EQ(centreOf(4), QPointF(22 * 5 + 2.5, 12 * 5 + 2.5));
    EXPECT_EQ(worker->ledPositions().at(4), QPoint(22, 12));
    const QJsonArray stored = storedMap("T:DROP").value("ledMap").toArray();
    ASSERT_EQ(stored.size(), 5);
    EXPECT_EQ(stored.at(4).toObject().value("x").toInt(), 22);

    // Beyond the right edge: the last column; beyond the top: row 0.
    drag(centreOf(4), QPointF(650, -25), Qt::LeftButton);
    // 650 / 5 would be column 130 and -25 / 5 row -5; both are limited to the grid, whose columns
    // run from 0 to 119.
    EXPECT_EQ(worker->ledPositions().at(4), QPoint(119, 0));
}

// The grid size follows no wheel turned over its boxes on the way to the editor; a box the
// user clicked into takes it.
TEST_F(LayoutPanel, TheWheelChangesTheGridOnlyInABoxClickedInto) {
    load("T:WHEEL", 8);
    const QVector<QPoint> before = worker->ledPositions();
    for (const char *name : {"widthBox", "heightBox"}) {
        SCOPED_TRACE(name);
        auto *box = child<QSpinBox>(&panel, name);
        const int value = box->value();
        const auto read = [box] {
            return QVariant(box->value());
        };
        // The box is wheeled without having been clicked, so its three readings must equal the
        // starting value.
        EXPECT_EQ(TestSupport::valuesWhileWheeling(box, read), (QVariantList{value, value, value}));
        EXPECT_EQ(worker->ledPositions(), before);
    }
    auto *width = child<QSpinBox>(&panel, "widthBox");
    const int value = width->value();
    // The click is sent to the child under the centre of the box, as a real one would be; QTest
    // delivers it to exactly the widget it is given.
    QTest::mouseClick(width->childAt(width->rect().center()), Qt::LeftButton);
    // Once clicked into, the box follows the wheel one step above its start, back, and one step
    // below: from 120 that is 121, 120, 119.
    EXPECT_EQ(TestSupport::valuesWhileWheeling(width, [width] { return QVariant(width->value()); }),
              (QVariantList{value + 1, value, value - 1}));
}

TEST_F(LayoutPanel, PanningAndZoomingMoveNoLed) {
    load("T:PAN", 8);
    const QVector<QPoint> before = worker->ledPositions();
    drag(QPointF(300, 200), QPointF(100, 100), Qt::RightButton);
    drag(QPointF(500, 300), QPointF(400, 250), Qt::MiddleButton);
    for (int notch = 0; notch < 3; ++notch) {
        // An angle delta of 120 is one notch of an ordinary mouse wheel.
        QWheelEvent wheel(QPointF(100, 100), view()->viewport()->mapToGlobal(QPoint(100, 100)),
                          QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                          false);
        QApplication::sendEvent(view()->viewport(), &wheel);
    }
    EXPECT_DOUBLE_EQ(view()->zoomFactor(), 1.5);
    // Zooming enlarges the scene itself: 600 * 1.5 = 900, so a cell becomes 7.5 wide. Grid
    // positions have to be independent of that size.
    EXPECT_DOUBLE_EQ(scene()->sceneRect().width(), 900);
    EXPECT_EQ(worker->ledPositions(), before);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(scene()->ledItems().at(i)->gridPos(), before.at(i)) << i;
        // Still on the centre of its cell in the larger scene.
        EXPECT_EQ(centreOf(i), QPointF(i * 7.5 + 3.75, 3.75)) << i;
    }
    for (int notch = 0; notch < 10; ++notch) {
        QWheelEvent wheel(QPointF(100, 100), view()->viewport()->mapToGlobal(QPoint(100, 100)),
                          QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(view()->viewport(), &wheel);
    }
    // Three notches up raised the factor by 0.5; ten down at that pace would pass below zero, so
    // 0.5 is the lower limit.
    EXPECT_DOUBLE_EQ(view()->zoomFactor(), 0.5);
    EXPECT_EQ(worker->ledPositions(), before);
}

TEST_F(LayoutPanel, AReversedStripIsShownMirroredAndStoredInTheWorkersColumns) {
    load("T:MIRROR", 3, 1);
    EXPECT_EQ(scene()->direction(), 1);
    // The scene shows column 119 - x for the worker's column x, so LED 0 at the worker's column 0
    // appears at 119.
    EXPECT_EQ(scene()->ledItems().at(0)->gridPos(), QPoint(119, 0)) << "shown as the user sees it";
    drag(centreOf(2), QPointF(10 * 5 + 2.5, 20 * 5 + 2.5), Qt::LeftButton);
    // The same mirroring applies on the way back: dropped at shown column 10, the LED is stored at
    // 119 - 10 = 109. Rows are not mirrored.
    EXPECT_EQ(worker->ledPositions().at(2), QPoint(109, 20));
    // Applying the same direction again mirrors nothing twice.
    scene()->setDirection(1);
    EXPECT_EQ(scene()->ledItems().at(2)->gridPos(), QPoint(10, 20));
}

TEST_F(LayoutPanel, AGridSizeIsAppliedWhenItIsCompleteNotAtEveryDigit) {
    load("T:TYPE", 4);
    // Column 90 is the probe: applying the first typed digit would make a grid one column wide and
    // push this LED to column 0, and a later 150 would not bring it back.
    worker->setLEDPos(3, QPoint(90, 40));
    auto *width = child<QSpinBox>(&panel, "widthBox");
    width->setFocus();
    // Selecting the old text makes the typed digits replace 120 instead of extending it.
    width->selectAll();
    QTest::keyClicks(width, "150");
    EXPECT_EQ(worker->screenSize(), QSize(120, 67)) << "not applied while typing";
    QTest::keyClick(width, Qt::Key_Return);
    EXPECT_EQ(worker->screenSize(), QSize(150, 67));
    EXPECT_EQ(worker->ledPositions().at(3), QPoint(90, 40)) << "never pulled into a 1-column grid";
    EXPECT_EQ(scene()->gridSize(), QSize(150, 67));
    EXPECT_EQ(storedMap("T:TYPE").value("screenWidth").toInt(), 150);

    // A value set from code counts as complete and is applied at once. Row 40 no longer exists in
    // 20 rows, so the LED moves to row 19, while column 90 still fits in 150.
    child<QSpinBox>(&panel, "heightBox")->setValue(20);
    EXPECT_EQ(worker->screenSize(), QSize(150, 20));
    EXPECT_EQ(worker->ledPositions().at(3), QPoint(90, 19));
}

TEST_F(LayoutPanel, ResetShowsTheDefaultLayoutButStoresNothingYet) {
    load("T:RESETP", 3);
    // This move is saved to the configuration, which gives the test a stored value that differs
    // from the default.
    worker->setLEDPos(0, QPoint(50, 50));
    child<QPushButton>(&panel, "resetBtn")->click();
    EXPECT_EQ(scene()->ledItems().at(0)->gridPos(), QPoint(0, 0));
    const QJsonArray stored = storedMap("T:RESETP").value("ledMap").toArray();
    // The saved 50 must survive the click: reset changes what the scene shows and leaves the
    // stored map alone.
    EXPECT_EQ(stored.at(0).toObject().value("x").toInt(), 50);
}

TEST_F(LayoutPanel, FramesOfTheShownWorkerOnlyReachTheEditor) {
    load("T:FRAMES", 3);
    auto other = sharedProbe<FullScreenMode>(kFull);
    other->useWithLayout(strip("T:OTHER", {3}, 3));
    // The worker shown samples a frame: its snapshot reaches the editor.
    QImage picture = filled(QSize(120, 67), Qt::green);
    // Makes the pixel at (0, 0) red, so after the switch a blue pixel there can come only from the
    // other worker's frame.
    paint(picture, QRect(0, 0, 40, 67), Qt::red);
    worker->run(picture);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !scene()->frameItem()->frame().isNull(); }));
    EXPECT_EQ(scene()->frameItem()->frame().size(), QSize(120, 67));
    EXPECT_EQ(scene()->frameItem()->rect(), scene()->sceneRect());
    TestSupport::spin(50);
    EffectTest::saveScreenshot(&panel, "screensync-layout-editor");

    panel.setEffectWorker(other);
    // The worker no longer shown runs first with red. If it were still connected, its frame could
    // replace the blue one, and the extra wait below gives such a late frame time to show up.
    worker->run(filled(QSize(120, 67), Qt::red));
    other->run(filled(QSize(120, 67), Qt::blue));
    ASSERT_TRUE(TestSupport::waitUntil(
        [&] { return scene()->frameItem()->frame().pixelColor(0, 0) == QColor(Qt::blue); }));
    TestSupport::spin(100);
    EXPECT_EQ(scene()->frameItem()->frame().pixelColor(0, 0), QColor(Qt::blue));
    other.reset();
}

// 120 LEDs in a row on the 120 x 67 grid: each square keeps to its own cell, so the one under
// the pointer is the one taken, and it shows its number while the pointer is on it.
TEST_F(LayoutPanel, OneOfAHundredAndTwentyLedsIsPickedByThePointer) {
    load("T:PICK", 120);
    const QVector<LEDItem *> &leds = scene()->ledItems();
    ASSERT_EQ(leds.size(), 120);
    for (int i = 1; i < leds.size(); ++i) {
        // Compares the squares' own rects, as a bounding rectangle may be larger than the rect it
        // surrounds.
        const QRectF square = leds.at(i)->mapRectToScene(leds.at(i)->rect());
        const QRectF left = leds.at(i - 1)->mapRectToScene(leds.at(i - 1)->rect());
        EXPECT_LE(left.right(), square.left()) << "LED " << i << " covers LED " << i + 1;
    }
    // Too small for a readable number: the pointer tells it.
    EXPECT_FALSE(leds.at(56)->showsNumber());
    EXPECT_TRUE(scene()->badgeText().isEmpty());

    // The pointer comes in from below and stops on LED 57.
    moveMouse(QPointF(200, 300));
    moveMouse(QPointF(250, 100));
    // Ids count from zero and the numbers shown from one, so the LED in column 56, centred at
    // 282.5, has id 56 and the badge "57".
    moveMouse(QPointF(56 * 5 + 2.5, 2.5));
    ASSERT_NE(scene()->highlightedLed(), nullptr);
    EXPECT_EQ(scene()->highlightedLed()->id(), 56);
    EXPECT_TRUE(leds.at(56)->isHighlighted());
    EXPECT_FALSE(leds.at(55)->isHighlighted());
    EXPECT_FALSE(leds.at(57)->isHighlighted());
    EXPECT_EQ(scene()->badgeText(), "57");
    EXPECT_FALSE(scene()->badgeRect().intersects(leds.at(56)->sceneBoundingRect()))
        << "the number does not hide the LED it names";
    EffectTest::saveScreenshot(&panel, "screensync-layout-editor-led-57");

    // Dragged to another cell, only LED 57 moves; the number goes with it.
    const QVector<QPoint> before = worker->ledPositions();
    // Straight down to row 30, whose centre is 30 * 5 + 2.5 = 152.5; the column stays 56.
    drag(QPointF(56 * 5 + 2.5, 2.5), QPointF(56 * 5 + 2.5, 30 * 5 + 2.5), Qt::LeftButton);
    const QVector<QPoint> after = worker->ledPositions();
    EXPECT_EQ(after.at(56), QPoint(56, 30));
    for (int i = 0; i < after.size(); ++i) {
        if (i != 56) {
            EXPECT_EQ(after.at(i), before.at(i)) << "LED " << i + 1 << " moved";
        }
    }
    EXPECT_EQ(scene()->badgeText(), "57");
    // In row 30 there is room above the square, so the number is expected there. In row 0 the
    // earlier check asks only that the two do not overlap.
    EXPECT_LT(scene()->badgeRect().bottom(), leds.at(56)->sceneBoundingRect().top());

    // Off the LEDs, nothing is highlighted.
    moveMouse(QPointF(300, 250));
    // The point (300, 250) lies in column 60, row 50, which holds no LED.
    EXPECT_EQ(scene()->highlightedLed(), nullptr);
    EXPECT_TRUE(scene()->badgeText().isEmpty());
}

// Where the cells leave room, the squares have their full size and carry their numbers.
TEST_F(LayoutPanel, SquaresOnACoarseGridCarryTheirNumbers) {
    load("T:COARSE", 12);
    // The twelve LEDs occupy columns 0 to 11, so they still fit in 15 columns and none is pushed
    // onto another.
    child<QSpinBox>(&panel, "widthBox")->setValue(15);
    child<QSpinBox>(&panel, "heightBox")->setValue(10);
    // 600 / 15 = 40 wide, 400 / 10 = 40 high: room for 30 x 30 squares.
    ASSERT_EQ(scene()->sceneRect(), QRectF(0, 0, 600, 400));
    for (LEDItem *led : scene()->ledItems()) {
        EXPECT_DOUBLE_EQ(led->side(), LEDItem::kSide);
        EXPECT_TRUE(led->showsNumber());
    }
}

// The program binds the panel to its worker while the panel is still hidden, at no real size;
// the picture of the screen must still fill the editor when the page first shows it.
TEST(LayoutEditorFirstShow, ThePictureFillsTheViewOnTheControlPage) {
    QTemporaryDir empty;
    ScreenSyncTest::CurrentFolder cwd{empty.path()};
    auto worker = sharedProbe<FullScreenMode>(kFull);
    worker->useWithLayout(strip("T:FIRST", {60, 60}, 120));
    auto *panel = new SSLOptWidget(nullptr);
    // Binding and the first frame both come before the page exists, so the scene is first sized
    // for a view that has not been laid out; showing the page must correct that.
    panel->setEffectWorker(worker);
    QImage picture = coordinateFrame(QSize(120, 67));
    worker->run(picture);

    ControlPage page;
    page.resize(1243, 820);
    page.setOperateWidget(nullptr, panel);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page, TestSupport::kWaitMs));
    ScreenSyncEditView *view = panel->editor();
    ASSERT_TRUE(
        TestSupport::waitUntil([&] { return !view->editScene()->frameItem()->frame().isNull(); }));
    TestSupport::spin(50);

    // The picture's rect is taken through scene and view to viewport pixels, so scaling at any of
    // these stages is included.
    const QRect shown = view->mapFromScene(view->editScene()->frameItem()->mapRectToScene(
                                               view->editScene()->frameItem()->rect()))
                            .boundingRect();
    const QRect room = view->viewport()->rect();
    // Proves the view has been laid out at a real size; in a tiny viewport the checks for filling
    // it would mean little.
    ASSERT_GT(room.width(), 300);
    // Two pixels of tolerance on each side absorb the rounding to whole pixels.
    EXPECT_TRUE(room.adjusted(-2, -2, 2, 2).contains(shown))
        << shown.width() << "x" << shown.height() << " in " << room.width() << "x" << room.height();
    EXPECT_GE(shown.width(), room.width() - 2) << "a 120 x 67 picture fills the width";
    // The squares sit on the cells of the picture as large as it is shown.
    const QSizeF cell = view->editScene()->cellSize();
    EXPECT_NEAR(cell.width(), room.width() / 120.0, 0.05);
    const QVector<LEDItem *> &leds = view->editScene()->ledItems();
    ASSERT_EQ(leds.size(), 120);
    // LED 119 sits in the last column, so its centre is 119 and a half cells from the left edge.
    EXPECT_NEAR(leds.at(119)->sceneBoundingRect().center().x(), 119.5 * cell.width(), 0.01);

    for (const char *language : {"en", "zh"}) {
        QTranslator translator;
        // A translator is installed for "en" alone; "zh" is captured with the source texts.
        if (QLatin1String(language) == QLatin1String("en")) {
            ASSERT_TRUE(translator.load(TestSupport::binDir() + "/languages/glimora_en.qm"));
            QCoreApplication::installTranslator(&translator);
        }
        // Delivers the pending language events at once to their receivers, so the texts have
        // changed before the screenshot is taken.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LanguageChange);
        TestSupport::spin(50);
        EffectTest::saveScreenshot(&page, QStringLiteral("layout-editor-first-show-") +
                                              QLatin1String(language));
        // Takes the translator out before it goes out of scope. On the "zh" pass it was never
        // installed, and removing it does nothing.
        QCoreApplication::removeTranslator(&translator);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LanguageChange);
    }
    // The page lets go of the panel first. The panel is still used on the next line, so it must
    // survive being taken out.
    page.setOperateWidget(nullptr, nullptr);
    panel->setEffectWorker(IEffectWorkerPtr());
    worker.reset();
    EXPECT_TRUE(allWorkersGone());
}

TEST(LayoutEditor, AGridWithoutColumnsOrRowsIsRefused) {
    ScreenSyncEditView view;
    view.resize(600, 400);
    view.setSceneSize(QSize(60, 30));
    const QRectF before = view.editScene()->sceneRect();
    // Both calls have one count of zero, for which no cell size can be computed, and must leave
    // the 60 x 30 grid as it was.
    view.setSceneSize(QSize(0, 30));
    view.setSceneSize(QSize(60, 0));
    EXPECT_EQ(view.editScene()->sceneRect(), before);
    EXPECT_EQ(view.editScene()->gridSize(), QSize(60, 30));
    // A tall grid fits the height.
    view.setSceneSize(QSize(30, 60));
    // 400 / 60 rows gives cells of about 6.67, and 30 of them are 200 wide; fitting the width
    // instead would make the scene 1200 high.
    EXPECT_EQ(view.editScene()->sceneRect(), QRectF(0, 0, 200, 400));
    // An id outside the list reports nothing.
    QSignalSpy spy(view.editScene(), &ScreenSyncEditScene::ledItemPosChanged);
    // This view was given no LEDs, so id 3 lies past the end of an empty list.
    view.editScene()->onLedItemMoved(3);
    EXPECT_TRUE(spy.isEmpty());
}

} // namespace
