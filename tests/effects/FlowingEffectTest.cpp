/*
 * Checks an effect that spreads a moving rainbow over a controller's LEDs, and the panel whose
 * slider sets its speed. Loading reads the speed stored for a controller id; each frame is then
 * painted from the current phase, and the phase moves on by that speed. Setting the speed writes
 * to the same store that loading reads, so a value outlives its worker, and the tests keep apart
 * by using ids of their own. The panel comes from the effect's static options and is detached from
 * its worker at the end.
 */
#include "FlowingEffect.h"
#include "ConfigKeys.h"
#include "EffectTestSupport.h"
#include "FrmFlowingEffect.h"
#include "TestSupport.h"

#include <QSignalSpy>
#include <QSlider>

#include <cmath>

#include <gtest/gtest.h>

using namespace EffectTest;

namespace {

const QString kEffect = QString::fromLatin1(FlowingEffect::kEffectId);

// Hues k/8 of a full-saturation, full-value colour wheel.
const GM_RGB kEighths[8] = {{255, 0, 0},   {255, 191, 0}, {128, 255, 0}, {0, 255, 64},
                            {0, 255, 255}, {0, 64, 255},  {128, 0, 255}, {255, 0, 191}};

// One unit of slack per channel absorbs rounding to 8 bits: hue 1/8 gives a green of 191.25 and
// hue 2/8 a red of 127.5.
void expectNear(const GM_RGB &actual, const GM_RGB &expected, const std::string &where) {
    EXPECT_LE(std::abs(actual.r - expected.r), 1) << where;
    EXPECT_LE(std::abs(actual.g - expected.g), 1) << where;
    EXPECT_LE(std::abs(actual.b - expected.b), 1) << where;
}

TEST(FlowingEffectTest, OneHueTurnIsSpreadOverAllLinesFromPhasePlusOneStep) {
    const struct {
        const char *what;
        QVector<uint32_t> lines;
    } cases[] = {
        {"one line of 8", {8}}, {"lines of 5 and 3", {5, 3}}, {"lines of 2, 0, 6", {2, 0, 6}}};
    // Numbers the controller ids, so no case loads settings stored under another case's id.
    int n = 0;
    for (const auto &c : cases) {
        FlowingEffect effect;
        effect.load(controlOptions(QStringLiteral("FLOW:%1").arg(++n), c.lines));
        const QVector<QVector<GM_RGB>> frame = effect.nextFrame();
        ASSERT_EQ(frame.size(), c.lines.size()) << c.what;
        // k runs on across the lines, so the hue does not start over on a new line, and an empty
        // line uses up no step. With 2, 0 and 6 LEDs the third line starts at k = 3; the last LED
        // has k = 8 and is red again.
        int k = 1; // the first LED shows phase + step
        for (int l = 0; l < frame.size(); ++l) {
            ASSERT_EQ(frame[l].size(), int(c.lines[l])) << c.what;
            for (const GM_RGB &led : frame[l]) {
                expectNear(led, kEighths[k % 8], std::string(c.what) + " LED " + std::to_string(k));
                ++k;
            }
        }
        EXPECT_EQ(effect.phase(), 0.01) << c.what;
        // The next frame starts one speed further on.
        const QVector<QVector<GM_RGB>> next = effect.nextFrame();
        const QColor second = QColor::fromHsvF(0.125 + 0.01, 1, 1);
        expectNear(next[0][0],
                   GM_RGB{uint8_t(second.red()), uint8_t(second.green()), uint8_t(second.blue())},
                   c.what);
    }
}

TEST(FlowingEffectTest, PhaseRestartsAtZeroOnceItReachesOne) {
    const QString id = QStringLiteral("FLOW:RESET");
    ConfigurationManager::instance()->setEffectJsonValue(kEffect, id, "speed", 0.05);
    FlowingEffect effect;
    effect.load(controlOptions(id, {16}));
    // Twenty steps of 0.05 make one full turn. The first 19 frames must leave the phase above
    // zero, and the 20th sets it to exactly 0 with no remainder carried over.
    for (int i = 1; i < 20; ++i) {
        effect.nextFrame();
        ASSERT_GT(effect.phase(), 0.0) << i;
    }
    effect.nextFrame();
    EXPECT_EQ(effect.phase(), 0.0);
}

TEST(FlowingEffectTest, StoredSpeedIsClampedWhenLoaded) {
    const struct {
        const char *what;
        QJsonValue stored;
        double speed;
        int level;
    } cases[] = {
        {"missing", QJsonValue(QJsonValue::Undefined), 0.01, 20},
        {"too fast", QJsonValue(0.2), 0.05, 100},
        {"stopped", QJsonValue(0.0), 0.01, 20},
        {"in range", QJsonValue(0.025), 0.025, 50},
        {"text", QJsonValue(QStringLiteral("fast")), 0.01, 20},
    };
    int n = 0;
    for (const auto &c : cases) {
        const QString id = QStringLiteral("FLOW:SPEED%1").arg(++n);
        // The undefined case writes nothing, so the load finds no speed at all for that id.
        if (!c.stored.isUndefined()) {
            ConfigurationManager::instance()->setEffectJsonValue(kEffect, id, "speed", c.stored);
        }
        FlowingEffect effect;
        effect.load(controlOptions(id, {4}));
        EXPECT_DOUBLE_EQ(effect.speed(), c.speed) << c.what;
        // The level is the speed as a percentage of 0.05: 0.01 / 0.05 gives 20, and 0.025 / 0.05
        // gives 50.
        EXPECT_EQ(effect.speedLevel(), c.level) << c.what;
    }
}

TEST(FlowingEffectTest, SliderPositionsAndTheStoredSpeed) {
    const QString id = QStringLiteral("FLOW:SLIDER");
    FlowingEffect effect;
    effect.load(controlOptions(id, {4}));
    // One slider position is worth 0.0005. Position 29 stores 0.0145 but reads back as 28, because
    // the division lands just under 29 and the fraction is cut off.
    const struct {
        int position;
        double speed;
        int shownAgain;
    } cases[] = {{50, 0.025, 50}, {29, 0.0145, 28}, {100, 0.05, 100}, {0, 0.0, 0}};
    for (const auto &c : cases) {
        effect.setSpeed(c.position);
        EXPECT_DOUBLE_EQ(effect.speed(), c.speed) << c.position;
        EXPECT_EQ(effect.speedLevel(), c.shownAgain) << c.position;
        // The default of -1 tells a missing value from the stored 0 of the last case.
        EXPECT_DOUBLE_EQ(effectFile(kEffect).value(id).toObject().value("speed").toDouble(-1),
                         c.speed)
            << c.position;
    }
    // Position 0 stops the rainbow until the next load raises it again.
    const double phase = effect.phase();
    effect.nextFrame();
    EXPECT_EQ(effect.phase(), phase);
    FlowingEffect reloaded;
    reloaded.load(controlOptions(id, {4}));
    EXPECT_EQ(reloaded.speedLevel(), 20);
}

TEST(FlowingEffectTest, FramesComeOnTheTimerOnlyWhenThereAreLeds) {
    FlowingEffect lit;
    QSignalSpy litSpy(&lit,
                      qOverload<const QVector<QVector<GM_RGB>> &>(&IEffectWorker::updateColors));
    lit.load(controlOptions("FLOW:TIMER", {3}));
    FlowingEffect dark;
    QSignalSpy darkSpy(&dark,
                       qOverload<const QVector<QVector<GM_RGB>> &>(&IEffectWorker::updateColors));
    dark.load(controlOptions("FLOW:DARK", {}));
    // Waiting for three frames of the lit worker also gives the dark one time to send something,
    // which makes its count of 0 meaningful.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return litSpy.count() >= 3; }));
    EXPECT_EQ(darkSpy.count(), 0);
    EXPECT_EQ(dark.phase(), 0.0);
}

TEST(FlowingEffectTest, PanelSliderSetsTheShownWorkersSpeed) {
    auto *panel = static_cast<FrmFlowingEffect *>(FlowingEffect::staticOptions().sOperateWidget);
    QSlider *slider = panel->findChild<QSlider *>("speedSlider");
    ASSERT_TRUE(slider);
    const IEffectWorkerPtr worker = makeEffectWorkerPtr(new FlowingEffect);
    worker->load(controlOptions("FLOW:PANEL", {3}));
    // A borrowed pointer: worker keeps the effect alive, also after the panel has let go of it.
    auto *flowing = static_cast<FlowingEffect *>(worker.data());

    panel->setEffectWorker(worker);
    EXPECT_EQ(slider->value(), 20);
    // 60 * 0.0005 = 0.03.
    slider->setValue(60);
    EXPECT_DOUBLE_EQ(flowing->speed(), 0.03);
    panel->show();
    saveScreenshot(panel, "FrmFlowingEffect");
    panel->hide();

    panel->setEffectWorker(IEffectWorkerPtr());
    slider->setValue(10); // no worker: nothing changes
    EXPECT_DOUBLE_EQ(flowing->speed(), 0.03);
}

} // namespace
