/*
 * Feeds hand-made spectrum blocks to two LED meters and compares the frames they emit with
 * expected colours. Most tests load a meter on an unbound controller, attach a FrameRecorder, call
 * spectrumUpdate and look at the newest frame. Colours are looked up in the 300-column table from
 * MusicMode3::gradientColumns, which serves both meters: a level from 0 to 80 picks column int(300
 * * level / 80), and level 80 picks the last one, 299. Fragments are stored in the configuration
 * before load where a test needs its own. Falling peaks depend on time, so the fixture swaps in a
 * clock that moves only when a test adds to it.
 */
#include "ConfigurationManager.h"
#include "MusicMode3.h"
#include "MusicMode4.h"
#include "MusicTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

using namespace MusicTest;

namespace {

const QString kMode3 = QStringLiteral("com.glimora.dynamicMusic.mode_3");
const QString kMode4 = QStringLiteral("com.glimora.dynamicMusic.mode_4");

// The time in milliseconds that testClock returns. It sits at namespace scope because testClock is
// passed as a plain function pointer, which can't carry state of its own.
qint64 gNow = 0;
qint64 testClock() {
    return gNow;
}

// Gives each test the same starting time and a hand-driven clock. Without it the fall between two
// spectrum blocks would depend on how fast the machine runs.
class FallingClock : public ::testing::Test {
protected:
    void SetUp() override {
        gNow = 5000;
        PeakFallOff::setClock(&testClock);
    }
    // The clock is set for PeakFallOff as a whole, not for one meter, so it has to be taken out
    // again or later tests in the process would run on frozen time.
    void TearDown() override { PeakFallOff::setClock(nullptr); }
};

// Builds one stored fragment. The LED range is half open: begin 0 and end 4 cover LEDs 0 to 3, so
// the next fragment can begin at 4.
QJsonObject fragmentJson(int begin, int end, double minF, double maxF, int channel = 0) {
    return QJsonObject{{"beginIndex", begin},
                       {"endIndex", end},
                       {"minFrequency", minF},
                       {"maxFrequency", maxF},
                       {"soundChannel", channel}};
}

using MusicMode3Test = FallingClock;

TEST_F(MusicMode3Test, GradientColumnsGoFromBlueToRed) {
    const QVector<GM_RGB> columns = MusicMode3::gradientColumns(
        {QGradientStop(0.0, QColor(0, 0, 255)), QGradientStop(1.0, QColor(255, 0, 0))});
    ASSERT_EQ(columns.size(), 300);
    EXPECT_EQ(columns.first(), rgb(0, 0, 255));
    // Only the first column is exact. The last may lie just short of the red end stop, so a small
    // difference is allowed.
    EXPECT_GE(columns.last().r, 253);
    EXPECT_LE(columns.last().b, 2);
    // Halfway is about half of each.
    EXPECT_NEAR(columns[150].r, 128, 2);
    EXPECT_NEAR(columns[150].b, 127, 2);
}

// Follows one fragment through three blocks. After a loud block and a silent one, the held peak
// and the mean of 80 and 0 both give 40, thus column int(300 * 40 / 80) = 150. After a second
// silent block the mean of the three is 80 / 3, about 26.7, near column 100.
TEST_F(MusicMode3Test, EveryLedOfAFragmentShowsTheGradientAtItsFallingPeak) {
    ConfigurationManager::instance()->setEffectJsonValue(
        kMode3, "M3:FALL", "fragments",
        QJsonObject{{"bass", fragmentJson(0, 4, 40, 200)},
                    {"high", fragmentJson(4, 8, 2000, 8000)}});
    MusicMode3 meter(record(kMode3));
    meter.load(unboundController(kMode3, "M3:FALL", {8}));
    const QVector<GM_RGB> columns = MusicMode3::gradientColumns(
        {QGradientStop(0.0, QColor(0, 0, 255)), QGradientStop(1.0, QColor(255, 0, 0))});
    FrameRecorder frames(&meter);

    // Level 80: column 299 on all four bass LEDs; silence elsewhere is blue, never black.
    meter.spectrumUpdate(block({{40, 200, 85.0f}}, {}));
    QVector<GM_RGB> f = frames.last();
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(f[i], columns[299]) << i;
        EXPECT_EQ(f[4 + i], columns[0]) << i;
    }
    // 250 ms later the peak has fallen to 40 (column 150), where the smoothed level also is.
    gNow += 250;
    // The clock has to move before the block is sent, as the fall is worked out from the time at
    // which the spectrum arrives.
    meter.spectrumUpdate(block({}, {}));
    f = frames.last();
    EXPECT_EQ(f[0], columns[150]);
    gNow += 300;
    // By now the held peak is gone; the shown level is the smoothed one (mean of 80, 0, 0).
    meter.spectrumUpdate(block({}, {}));
    EXPECT_EQ(frames.last()[0], columns[int(300 * (80.0 / 3) / 80)]);
}

TEST_F(MusicMode3Test, TheFirstFrameShowsEveryCoveredLedBlueUnmirrored) {
    ConfigurationManager::instance()->setEffectJsonValue(
        kMode3, "M3:FIRST", "fragments", QJsonObject{{"a", fragmentJson(0, 3, 40, 200)}});
    MusicMode3 meter(record(kMode3));
    // Attached before load, unlike in the other tests, because the frame wanted here is sent
    // without any spectrum and would otherwise be missed.
    FrameRecorder frames(&meter);
    meter.load(unboundController(kMode3, "M3:FIRST", {6}, 1));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !frames.flat.isEmpty(); }));
    EXPECT_EQ(frames.last(), (QVector<GM_RGB>{rgb(0, 0, 255), rgb(0, 0, 255), rgb(0, 0, 255),
                                              GM_RGB{}, GM_RGB{}, GM_RGB{}}));
    // Spectrum frames are mirrored by the install direction.
    meter.spectrumUpdate(block({}, {}));
    // Three covered LEDs of six move from 0-2 to 3-5 under install direction 1. Silence shows
    // blue, so they still count as lit.
    EXPECT_EQ(litLeds(frames.last()), (QList<int>{3, 4, 5}));
}

using MusicMode4Test = FallingClock;

// Each LED is a fragment of its own, named by its index. The range from 40 to 1640 Hz is split
// into half the LED count, rounded up, and LED i shares its band with LED n - 1 - i. With 7 LEDs
// there are 4 bands of 400 Hz, so LEDs 2 and 4 both get 840 to 1240 Hz. Channel 1 is the left
// half, 2 the right.
TEST_F(MusicMode4Test, BandsAreMirroredFromBothEndsToTheMiddle) {
    struct Case {
        uint32_t leds;
        QString name;
        int begin;
        int channel;
        double minF, maxF;
    };
    const double step60 = 1600.0 / 30;
    const QList<Case> cases = {
        {60, "0", 0, 1, 40, 40 + step60},
        {60, "59", 59, 2, 40, 40 + step60},
        {60, "29", 29, 1, 40 + 29 * step60, 1640},
        {60, "30", 30, 2, 40 + 29 * step60, 1640},
        {7, "2", 2, 1, 840, 1240},
        {7, "4", 4, 2, 840, 1240},
        // The middle LED of an odd strip is the right channel's.
        {7, "3", 3, 2, 1240, 1640},
        {1, "0", 0, 2, 40, 1640},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(QStringLiteral("%1 LEDs, %2").arg(c.leds).arg(c.name).toStdString());
        MusicMode4 bars(record(kMode4));
        bars.load(unboundController(kMode4, QStringLiteral("M4:%1").arg(c.leds), {c.leds}));
        EXPECT_EQ(bars.fragments().size(), int(c.leds));
        ASSERT_TRUE(bars.fragments().contains(c.name));
        const Fragment f = bars.fragments().value(c.name);
        EXPECT_EQ(f.beginIndex, c.begin);
        EXPECT_EQ(f.endIndex, c.begin + 1);
        EXPECT_EQ(f.soundChannel, c.channel);
        EXPECT_NEAR(f.minFrequency, c.minF, 1e-9);
        EXPECT_NEAR(f.maxFrequency, c.maxF, 1e-9);
        EXPECT_DOUBLE_EQ(f.mulEnhance, 3.0);
        EXPECT_DOUBLE_EQ(bars.strength(), 3.0);
    }
}

TEST_F(MusicMode4Test, EachBandIsWeightedByItsPlace) {
    // 10 LEDs: five bands of 320 Hz from 40 Hz, weights 1..5 from the ends inwards.
    MusicMode4 bars(record(kMode4));
    bars.load(unboundController(kMode4, "M4:WEIGHT", {10}));
    const QVector<GM_RGB> columns = MusicMode3::gradientColumns(
        {QGradientStop(0.0, QColor(0, 0, 255)), QGradientStop(1.0, QColor(255, 0, 0))});
    FrameRecorder frames(&bars);
    // 2 dB everywhere on the left channel, times 3.0: level 6 in every band; right silent.
    QVector<SoundChannel> b = {channel({}, 2.0f), channel({}, -20.0f)};
    bars.spectrumUpdate(b);
    const QVector<GM_RGB> f = frames.last();
    ASSERT_EQ(f.size(), 10);
    // Levels 6, 12, 18, 24 and 30 give columns 22, 45, 67, 90 and 112, since the fraction is cut
    // off.
    for (int c = 0; c < 5; ++c) {
        const double level = 6.0 * (c + 1);
        EXPECT_EQ(f[c], columns[int(300 * level / 80)]) << c;
        EXPECT_EQ(f[9 - c], columns[0]) << c;
    }
}

// With 10 LEDs the sound from 40 to 360 Hz fills just the outermost band, so the two end LEDs tell
// which way round the strip is.
TEST_F(MusicMode4Test, InstallDirectionPutsTheLeftChannelAtTheFarEnd) {
    MusicMode4 bars(record(kMode4));
    bars.load(unboundController(kMode4, "M4:DIR", {10}, 1));
    FrameRecorder frames(&bars);
    bars.spectrumUpdate({channel({{40, 360, 30.0f}}), channel()});
    const QVector<GM_RGB> f = frames.last();
    EXPECT_NE(f[9], rgb(0, 0, 255));
    EXPECT_EQ(f[0], rgb(0, 0, 255));
}

// A strip without LEDs still sends a frame, an empty one. With one channel or none, a frame of
// full width follows each block.
TEST_F(MusicMode4Test, NoLedsOrOneChannelDoNoHarm) {
    MusicMode4 none(record(kMode4));
    none.load(unboundController(kMode4, "M4:NONE", {}));
    EXPECT_TRUE(none.fragments().isEmpty());
    FrameRecorder empty(&none);
    none.spectrumUpdate(block({}, {}));
    ASSERT_EQ(empty.flat.size(), 1);
    EXPECT_TRUE(empty.last().isEmpty());

    MusicMode4 mono(record(kMode4));
    mono.load(unboundController(kMode4, "M4:MONO", {6}));
    FrameRecorder frames(&mono);
    mono.spectrumUpdate({channel({{0, 20000, 60.0f}})});
    mono.spectrumUpdate(QVector<SoundChannel>());
    ASSERT_EQ(frames.flat.size(), 2);
    EXPECT_EQ(frames.last().size(), 6);
}

} // namespace
