/*
 * Runs a real SingleColor worker against a controller that records frames, and checks both the
 * frames sent and the colour kept in the settings. A test may first put a value in the settings
 * with store(); bindSingleColor() then connects the worker to the recorder and loads it, so the
 * first frame is captured too. The panel tests attach such a worker to the one panel that
 * staticOptions() hands out, and detach it after each test. The settings are shared by the whole
 * process, so each binding uses its own controller id.
 */
#include "SingleColor.h"
#include "ColorWheel.h"
#include "ConfigKeys.h"
#include "EffectTestSupport.h"
#include "FrmSingleColor.h"
#include "TestSupport.h"

#include <QApplication>
#include <QColorDialog>
#include <QFile>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>

#include <optional>

#include <gtest/gtest.h>

using namespace EffectTest;

namespace {

const QString kEffect = QString::fromLatin1(SingleColor::kEffectId);

QJsonValue storedColor(const QString &controllerId) {
    return effectFile(kEffect).value(controllerId).toObject().value("color");
}

// What an earlier run left in the settings file.
void store(const QString &controllerId, const QJsonValue &value) {
    // Has to run before the worker's load() for the value to count as an earlier run's.
    ConfigurationManager::instance()->setEffectJsonValue(kEffect, controllerId, "color", value);
    ConfigurationManager::instance()->saveEffectJsonObj(kEffect);
}

// Holds both ends of the connection for as long as the test needs them. The casts are unchecked,
// so they hold only for a Bound built by bindSingleColor().
struct Bound {
    AbsRGBControllerPtr controller;
    IEffectWorkerPtr worker;
    RecordingController *recorder() const {
        return static_cast<RecordingController *>(controller.data());
    }
    SingleColor *single() const { return static_cast<SingleColor *>(worker.data()); }
};

// A worker wired to a recording controller the way the effects manager wires it.
Bound bindSingleColor(const QString &id, const QVector<uint32_t> &lines) {
    Bound b{makeController(id, lines), makeEffectWorkerPtr(new SingleColor)};
    // Connected before load(), or the frame sent while loading would be missed. The signal and the
    // slot are both overloaded; qOverload picks the variants that carry one row of LEDs per line.
    QObject::connect(
        b.single(), qOverload<const QVector<QVector<GM_RGB>> &>(&IEffectWorker::updateColors),
        b.controller.data(), qOverload<QVector<QVector<GM_RGB>>>(&AbsRGBController::update));
    b.worker->load(b.controller->controlOptions());
    return b;
}

// Builds one row per entry, so {30, 20} gives a row of 30 LEDs and a row of 20, all in the same
// colour.
QVector<QVector<GM_RGB>> frameOf(const QVector<uint32_t> &lines, GM_RGB colour) {
    QVector<QVector<GM_RGB>> frame;
    for (uint32_t n : lines) {
        frame.append(QVector<GM_RGB>(int(n), colour));
    }
    return frame;
}

TEST(SingleColorTest, StoredColoursDecideTheFirstFrame) {
    // Numbers are read as 0xAARRGGBB: 4294901760 is 0xFFFF0000, so red, and the text 4278190335 is
    // 0xFF0000FF, so blue. 4294967296 is 2^32, one more than 32 bits can hold, and falls back to
    // white like the other unusable values.
    const struct {
        const char *what;
        QJsonValue stored;
        GM_RGB expected;
    } cases[] = {
        {"nothing stored", QJsonValue(QJsonValue::Undefined), {255, 255, 255}},
        {"pure red", QJsonValue(4294901760.0), {255, 0, 0}},
        {"a mix", QJsonValue(double(0xFF123456u)), {0x12, 0x34, 0x56}},
        {"without alpha", QJsonValue(double(0x00FF00u)), {0, 255, 0}},
        {"as text", QJsonValue(QStringLiteral("4278190335")), {0, 0, 255}},
        {"negative", QJsonValue(-1.0), {255, 255, 255}},
        {"fraction", QJsonValue(12.5), {255, 255, 255}},
        {"too large", QJsonValue(4294967296.0), {255, 255, 255}},
        {"a bool", QJsonValue(true), {255, 255, 255}},
        {"other text", QJsonValue(QStringLiteral("red")), {255, 255, 255}},
    };
    int n = 0;
    for (const auto &c : cases) {
        // Gives SINGLE:01, SINGLE:02 and so on, so no case finds the colour that an earlier one
        // stored.
        const QString id = QStringLiteral("SINGLE:%1").arg(++n, 2, 10, QLatin1Char('0'));
        // Undefined stands for a controller without an entry, so nothing may be written for it.
        if (!c.stored.isUndefined()) {
            store(id, c.stored);
        }
        const Bound b = bindSingleColor(id, {30, 20});
        // Fatal, because last() must not be called on an empty list.
        ASSERT_FALSE(b.recorder()->frames.isEmpty()) << c.what;
        EXPECT_EQ(b.recorder()->frames.last(), frameOf({30, 20}, c.expected)) << c.what;
        // What is stored afterwards is always a colour, at once.
        const QRgb rgb = qRgb(c.expected.r, c.expected.g, c.expected.b);
        // qRgb() sets alpha to 255, so the case stored as 0x00FF00 has to come back as 0xFF00FF00,
        // and a rejected value has to be replaced by opaque white.
        EXPECT_EQ(SingleColor::storedColor(id), std::optional<QRgb>(rgb)) << c.what;
    }
}

TEST(SingleColorTest, FirstStartStoresWhiteAtOnce) {
    const Bound b = bindSingleColor("SINGLE:FRESH", {3});
    // 4294967295 is 0xFFFFFFFF, opaque white. A double holds every 32-bit integer exactly, so
    // comparing for equality is fine here.
    EXPECT_EQ(storedColor("SINGLE:FRESH").toDouble(), 4294967295.0);
}

TEST(SingleColorTest, RefreshResendsTheFrameButWritesOnlyNewColours) {
    const QString id = QStringLiteral("SINGLE:REFRESH");
    const Bound b = bindSingleColor(id, {30, 20});
    const QString file = ConfigurationManager::instance()->configPath() +
                         "/effects/com_glimora_singleColor_singleColor1.json";
    EXPECT_TRUE(TestSupport::settingsOnDisk());
    ASSERT_TRUE(QFile::exists(file));
    // With the file gone, its return would show that a refresh had written the settings.
    ASSERT_TRUE(QFile::remove(file));

    const int before = b.recorder()->frames.size();
    // Nothing changes the colour here, so these three further frames can only be the worker's own
    // repeats.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return b.recorder()->frames.size() >= before + 3; }));
    for (int i = before; i < b.recorder()->frames.size(); ++i) {
        EXPECT_EQ(b.recorder()->frames.at(i), frameOf({30, 20}, {255, 255, 255}));
    }
    EXPECT_FALSE(QFile::exists(file)) << "an unchanged colour was written again";

    // The checks that follow do not wait: setColor() has to store the colour and send the frame
    // before it returns.
    b.single()->setColor(QColor(10, 20, 30));
    EXPECT_EQ(storedColor(id).toDouble(), double(qRgb(10, 20, 30)));
    EXPECT_EQ(b.recorder()->frames.last(), frameOf({30, 20}, {10, 20, 30}));

    ASSERT_TRUE(QFile::remove(file));
    b.worker->unload();
    EXPECT_EQ(storedColor(id).toDouble(), double(qRgb(10, 20, 30)));
}

// The panel belongs to the effect and outlives each test, so the fixture only borrows it and has
// to leave it without a worker.
class SingleColorPanelTest : public ::testing::Test {
protected:
    void SetUp() override {
        panel = static_cast<FrmSingleColor *>(SingleColor::staticOptions().sOperateWidget);
        ASSERT_TRUE(panel);
        panel->show();
        ASSERT_TRUE(TestSupport::waitUntil([&] { return panel->isVisible(); }));
        // findChild() looks children up by object name and returns null for an unknown one, so
        // renaming a widget in the panel stops these tests in SetUp.
        wheel = panel->findChild<ColorWheel *>("colorWheel");
        r = panel->findChild<QSpinBox *>("Rbox");
        g = panel->findChild<QSpinBox *>("Gbox");
        bl = panel->findChild<QSpinBox *>("Bbox");
        ASSERT_TRUE(wheel && r && g && bl);
    }
    void TearDown() override {
        // An empty pointer ends the binding; otherwise the next test would start with this test's
        // worker attached.
        panel->setEffectWorker(IEffectWorkerPtr());
        panel->hide();
    }

    FrmSingleColor *panel = nullptr;
    ColorWheel *wheel = nullptr;
    QSpinBox *r = nullptr;
    QSpinBox *g = nullptr;
    QSpinBox *bl = nullptr;
};

TEST_F(SingleColorPanelTest, AttachingShowsTheWorkersColourWithoutSendingIt) {
    store("PANEL:RED", 4294901760.0);
    const Bound b = bindSingleColor("PANEL:RED", {4});
    // Created before the worker is attached, so that a signal sent during setEffectWorker() would
    // be counted.
    QSignalSpy sent(panel, &FrmSingleColor::colorChanged);
    panel->setEffectWorker(b.worker);
    EXPECT_EQ(r->value(), 255);
    EXPECT_EQ(g->value(), 0);
    EXPECT_EQ(bl->value(), 0);
    // QColor's comparison also looks at the colour model, so the wheel's colour is converted to
    // RGB first.
    EXPECT_EQ(wheel->color().toRgb(), QColor(255, 0, 0));
    EXPECT_EQ(sent.count(), 0);
    saveScreenshot(panel, "FrmSingleColor");
}

TEST_F(SingleColorPanelTest, BoxesAndWheelFollowEachOtherWithoutEchoes) {
    const Bound b = bindSingleColor("PANEL:ECHO", {4});
    panel->setEffectWorker(b.worker);

    QSignalSpy wheelSpy(wheel, &ColorWheel::colorChanged);
    QSignalSpy panelSpy(panel, &FrmSingleColor::colorChanged);
    // The worker starts out white, so changing green alone gives (255, 100, 255).
    g->setValue(100); // typed into a box
    EXPECT_EQ(wheelSpy.count(), 0);
    ASSERT_EQ(panelSpy.count(), 1);
    EXPECT_EQ(panelSpy.at(0).at(0).value<QColor>(), QColor(255, 100, 255));
    EXPECT_EQ(b.single()->color(), QColor(255, 100, 255));
    EXPECT_EQ(b.recorder()->frames.last(), frameOf({4}, {255, 100, 255}));

    // A move on the wheel sets the boxes without their own change handler running.
    panelSpy.clear();
    const QRect square = wheel->squareRect();
    // The top edge of the square is where value is 0, so the click picks black. All three boxes
    // change, yet the panel may report only one new colour.
    QTest::mouseClick(wheel, Qt::LeftButton, {}, square.topLeft() + QPoint(square.width() / 2, 0));
    ASSERT_EQ(panelSpy.count(), 1);
    const QColor picked = panelSpy.at(0).at(0).value<QColor>();
    EXPECT_EQ(picked.value(), 0);
    EXPECT_EQ(r->value(), picked.red());
    EXPECT_EQ(g->value(), picked.green());
    EXPECT_EQ(bl->value(), picked.blue());
}

TEST_F(SingleColorPanelTest, ColourDialogUsesTheMainWindowAndCancelChangesNothing) {
    const Bound b = bindSingleColor("PANEL:DIALOG", {2});
    panel->setEffectWorker(b.worker);
    QWidget mainWindow;
    qApp->setProperty("mainWindowPointer", QVariant::fromValue<QObject *>(&mainWindow));
    QPushButton *button = panel->findChild<QPushButton *>("selectColorBtn");
    ASSERT_TRUE(button);

    QWidget *dialogParent = nullptr;
    // Has to be set up before the click: the action runs from a timer while the dialog is open,
    // and the checks after click() count on the dialog being closed again.
    onNextModal("QColorDialog", [&](QWidget *dialog) {
        dialogParent = dialog->parentWidget();
        // Green becomes the dialog's current colour before the cancel, so a panel that ignored the
        // cancel would turn the worker green.
        static_cast<QColorDialog *>(dialog)->setCurrentColor(Qt::green);
        static_cast<QColorDialog *>(dialog)->reject();
    });
    QSignalSpy panelSpy(panel, &FrmSingleColor::colorChanged);
    button->click();
    EXPECT_EQ(dialogParent, &mainWindow);
    EXPECT_EQ(panelSpy.count(), 0);
    EXPECT_EQ(b.single()->color().rgb(), qRgb(255, 255, 255));

    onNextModal("QColorDialog", [&](QWidget *dialog) {
        static_cast<QColorDialog *>(dialog)->setCurrentColor(QColor(1, 2, 3));
        static_cast<QColorDialog *>(dialog)->accept();
    });
    button->click();
    EXPECT_EQ(panelSpy.count(), 1);
    EXPECT_EQ(b.single()->color().rgb(), qRgb(1, 2, 3));
    EXPECT_EQ(r->value(), 1);
    EXPECT_EQ(bl->value(), 3);

    // Anything but an object in the property: no parent.
    qApp->setProperty("mainWindowPointer", QVariant(12345));
    // Starts out non-null, so the null check below also proves that the action ran.
    dialogParent = &mainWindow;
    onNextModal("QColorDialog", [&](QWidget *dialog) {
        dialogParent = dialog->parentWidget();
        static_cast<QColorDialog *>(dialog)->reject();
    });
    button->click();
    EXPECT_EQ(dialogParent, nullptr);
    // The property belongs to the application, so it is cleared for the tests that follow.
    qApp->setProperty("mainWindowPointer", QVariant());
}

TEST_F(SingleColorPanelTest, AfterTheBindingEndsEditsGoNowhere) {
    const Bound b = bindSingleColor("PANEL:GONE", {2});
    panel->setEffectWorker(b.worker);
    panel->setEffectWorker(IEffectWorkerPtr());
    // A connection left behind would turn the worker's white into (7, 255, 255).
    r->setValue(7);
    EXPECT_EQ(b.single()->color().rgb(), qRgb(255, 255, 255));
}

} // namespace
