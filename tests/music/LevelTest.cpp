#include "Fragment.h"
#include "MusicMode1.h"
#include "MusicTestSupport.h"
#include "PeakFallOff.h"

#include <QJsonDocument>

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

using namespace MusicTest;

namespace {

Fragment parse(const char *json) {
    return Fragment::fromJson(QJsonDocument::fromJson(json).object());
}

TEST(FragmentTest, StoredKeysAreReadWithTheirDefaultsAndRanges) {
    struct Case {
        const char *json;
        int begin, end;
        double db, mul, minF, maxF;
        int channel, dir;
    };
    const Case cases[] = {
        {"{}", 0, 0, 0.0, 1.0, 0.0, 0.0, 0, 0},
        {R"({"beginIndex":3,"endIndex":9,"dbEnhance":2.5,"mulEnhance":1.5,"minFrequency":40,
             "maxFrequency":400,"soundChannel":2,"dir":1})",
         3, 9, 2.5, 1.5, 40.0, 400.0, 2, 1},
        // Integers must be whole JSON numbers; text, fractions and huge values are defaults.
        {R"({"beginIndex":"3","endIndex":9.5,"soundChannel":1e30,"dir":true})", 0, 0, 0.0, 1.0, 0.0,
         0.0, 0, 0},
        // An absurd index is kept as a number here; the meter cuts it to the strip.
        {R"({"endIndex":2e9})", 0, 2000000000, 0.0, 1.0, 0.0, 0.0, 0, 0},
        // Enhancements and bands that would overflow the level are brought into range.
        {R"({"dbEnhance":1e300,"mulEnhance":-4,"minFrequency":-5,"maxFrequency":1e300})", 0, 0,
         160.0, 0.0, 0.0, 1.0e6, 0, 0},
        {R"({"dbEnhance":"loud","mulEnhance":null,"minFrequency":[1]})", 0, 0, 0.0, 1.0, 0.0, 0.0,
         0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.json);
        const Fragment f = parse(c.json);
        EXPECT_EQ(f.beginIndex, c.begin);
        EXPECT_EQ(f.endIndex, c.end);
        EXPECT_DOUBLE_EQ(f.dbEnhance, c.db);
        EXPECT_DOUBLE_EQ(f.mulEnhance, c.mul);
        EXPECT_DOUBLE_EQ(f.minFrequency, c.minF);
        EXPECT_DOUBLE_EQ(f.maxFrequency, c.maxF);
        EXPECT_EQ(f.soundChannel, c.channel);
        EXPECT_EQ(f.dir, c.dir);
        EXPECT_TRUE(f.levels.isEmpty());
    }
}

TEST(FragmentTest, TheStoredFormHoldsTheEightKeysAndNoLevels) {
    Fragment f = parse(R"({"beginIndex":1,"endIndex":5,"dbEnhance":-3,"mulEnhance":2,
                           "minFrequency":100,"maxFrequency":250.5,"soundChannel":1,"dir":1})");
    f.levels = {10.0, 20.0};
    const QJsonObject stored = f.toJson();
    EXPECT_EQ(stored.keys(),
              (QStringList{"beginIndex", "dbEnhance", "dir", "endIndex", "maxFrequency",
                           "minFrequency", "mulEnhance", "soundChannel"}));
    const Fragment back = Fragment::fromJson(stored);
    EXPECT_EQ(back.toJson(), stored);
}

TEST(LevelTest, LevelsAreClampedAndNotANumberIsSilence) {
    EXPECT_EQ(MusicLevel::clamp(-5.0), 0.0);
    EXPECT_EQ(MusicLevel::clamp(40.0), 40.0);
    EXPECT_EQ(MusicLevel::clamp(120.0), 80.0);
    EXPECT_EQ(MusicLevel::clamp(std::nan("")), 0.0);
    EXPECT_EQ(MusicLevel::clamp(-std::numeric_limits<double>::infinity()), 0.0);
    EXPECT_EQ(MusicLevel::clamp(std::numeric_limits<double>::infinity()), 80.0);
}

TEST(LevelTest, AFallingLevelIsHeldUpByTheMeanOfTheLastTen) {
    QList<double> history;
    for (int i = 0; i < 10; ++i) {
        EXPECT_DOUBLE_EQ(MusicLevel::smooth(history, 80.0), 80.0);
    }
    const double expected[] = {72, 64, 56, 48, 40, 32, 24, 16, 8, 0};
    for (double e : expected) {
        EXPECT_NEAR(MusicLevel::smooth(history, 0.0), e, 1e-9);
    }
    EXPECT_EQ(history.size(), 10);
    // A rising level passes at once.
    EXPECT_DOUBLE_EQ(MusicLevel::smooth(history, 50.0), 50.0);
}

// The falling peak on a clock the test moves.
qint64 gNow = 0;
qint64 testClock() {
    return gNow;
}

class PeakFallOffTest : public ::testing::Test {
protected:
    void SetUp() override {
        gNow = 1000;
        PeakFallOff::setClock(&testClock);
    }
    void TearDown() override { PeakFallOff::setClock(nullptr); }
};

TEST_F(PeakFallOffTest, APeakFallsEightyPerDurationUnlessAHigherLevelArrives) {
    struct Step {
        qint64 at;  // ms after the start
        double in;  // level given
        double out; // level shown
    };
    const QList<QList<Step>> runs = {
        // 80 falls to 40 after 250 ms and to 0 after 500 ms; then the new level is taken.
        {{0, 80, 80}, {250, 0, 40}, {500, 0, 0}, {501, 0, 0}},
        // 40 falls to 0 within 250 ms.
        {{0, 40, 40}, {125, 0, 20}, {250, 0, 0}, {251, 10, 10}},
        // A level above the falling line starts a new fall; one below it is ignored.
        {{0, 80, 80}, {250, 30, 40}, {250, 50, 50}, {375, 0, 30}},
        // Out-of-range input is clamped.
        {{0, 500, 80}, {0, -3, 80}},
        // Nothing held and no time passed: the new level is taken, never 0 over 0.
        {{0, 0, 0}, {0, 30, 30}, {0, 0, 30}},
    };
    for (int r = 0; r < runs.size(); ++r) {
        SCOPED_TRACE(r);
        gNow = 1000;
        PeakFallOff holder;
        for (const Step &s : runs.at(r)) {
            gNow = 1000 + s.at;
            EXPECT_NEAR(holder.update(s.in), s.out, 1e-9) << "at " << s.at;
        }
    }
}

TEST_F(PeakFallOffTest, DurationIsWholeMillisecondsAndStartsOver) {
    PeakFallOff holder;
    EXPECT_EQ(holder.durationMs(), 500);
    holder.update(80);
    holder.setDuration(1.2345);
    EXPECT_EQ(holder.durationMs(), 1234);
    EXPECT_EQ(holder.heldValue(), 0.0);
    holder.setDuration(std::nan(""));
    EXPECT_EQ(holder.durationMs(), 0);
    // Without fall time every level is shown as it comes.
    EXPECT_EQ(holder.update(60), 60.0);
    EXPECT_EQ(holder.update(10), 10.0);
}

TEST_F(PeakFallOffTest, AWallClockJumpDoesNotTouchTheFall) {
    PeakFallOff::setClock(nullptr);
    PeakFallOff holder;
    holder.update(80);
    // The steady clock only moves forwards: the shown level never exceeds the peak.
    EXPECT_LE(holder.update(0), 80.0);
    EXPECT_GE(holder.update(0), 0.0);
}

TEST(BandMaxTest, LoudestBinOfTheBand) {
    MusicMode1 meter(record("com.glimora.dynamicMusic.mode_1"));
    QVector<Spectrum> bins;
    const float freqs[] = {0, 25, 50, 75, 100};
    const float dbs[] = {1, 7, 3, 7, 2};
    for (int i = 0; i < 5; ++i) {
        Spectrum s;
        s.frequency = freqs[i];
        s.decibel = dbs[i];
        bins.append(s);
    }
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        double lo, hi;
        float expected;
    };
    const Case cases[] = {
        {0, 100, 7},  {0, 20, 1},   {25, 25, 7},      {26, 49, 3}, // between bins: next above
        {76, 99, 2},  {90, 200, 2}, {101, 500, -inf},              // above every bin: silence
        {-10, 10, 1},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(meter.bandMax(bins, c.lo, c.hi), c.expected) << c.lo << ".." << c.hi;
    }
    EXPECT_EQ(meter.bandMax({}, 0, 100), -inf);

    // A bin that is not a number does not poison its band.
    bins[1].decibel = std::nanf("");
    EXPECT_EQ(meter.bandMax(bins, 0, 50), 3.0f);
}

} // namespace
