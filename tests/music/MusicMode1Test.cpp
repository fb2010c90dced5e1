/*
 * Feeds made-up spectra to a MusicMode1 meter and checks which LEDs light, in which colours, and
 * what ends up in the stored settings. A test first stores fragments or strength through the
 * ConfigurationManager singleton, then loads the meter for an unbound controller, attaches a
 * FrameRecorder and calls spectrumUpdate, which leaves one frame in the recorder. Settings have to
 * be stored before load, since that is when the meter builds its fragment table. The singleton
 * outlives a test, so the tests use different controller ids to keep their entries apart.
 */
#include "MusicMode1.h"
#include "ConfigurationManager.h"
#include "EffectTestSupport.h"
#include "MusicTestSupport.h"
#include "TestSupport.h"

#include <QColor>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>

#include <gtest/gtest.h>

using namespace MusicTest;

namespace {

const QString kMode1 = QStringLiteral("com.glimora.dynamicMusic.mode_1");

// The hue is a fraction of the colour circle: 0 is red, 1/3 is green. The result is rounded to
// whole colour bytes, so a frame can be compared with it exactly.
GM_RGB hueColor(double hue) {
    const QColor c = QColor::fromHsvF(hue, 1.0, 1.0, 1.0);
    return rgb(c.red(), c.green(), c.blue());
}

// The end index is exclusive: 0 to 10 means LEDs 0 to 9. Channel 1 listens to the left and 2 to
// the right. The defaults of 0 dB and times 1 leave a band's level as it is. All eight stored keys
// are present, so a whole object can be compared with what the meter saved.
QJsonObject fragmentJson(int begin, int end, double minF, double maxF, int channel = 0, int dir = 0,
                         double db = 0.0, double mul = 1.0) {
    return QJsonObject{{"beginIndex", begin},     {"endIndex", end},
                       {"dbEnhance", db},         {"mulEnhance", mul},
                       {"minFrequency", minF},    {"maxFrequency", maxF},
                       {"soundChannel", channel}, {"dir", dir}};
}

// Call this before load; a meter that is already loaded is not told about the change here.
void storeFragments(const QString &controller, const QJsonObject &fragments,
                    const QString &effect = kMode1) {
    ConfigurationManager::instance()->setEffectJsonValue(effect, controller, "fragments",
                                                         fragments);
}

// A controller without an entry gives an empty object, so a missing entry shows up as a failed
// expectation on its values.
QJsonObject storedController(const QString &controller) {
    return EffectTest::effectFile(kMode1).value(controller).toObject();
}

TEST(MusicMode1Test, DefaultFragmentsGrowFromTheMiddleOutwards) {
    MusicMode1 meter(record(kMode1));
    meter.load(unboundController(kMode1, "M1:DEF8", {4, 4}));
    // Nothing is stored for this id, so the meter splits the 8 LEDs into two halves of 4.
    ASSERT_EQ(meter.fragments().keys().size(), 2);
    FrameRecorder frames(&meter);
    // Default fragments listen to 0..200 Hz with 1 dB added: 39 dB there is level 40.
    meter.spectrumUpdate(block({{0, 200, 39.0f}}, {{0, 200, 39.0f}}));
    ASSERT_EQ(frames.flat.size(), 1);
    const QVector<GM_RGB> f = frames.last();
    ASSERT_EQ(f.size(), 8);
    // Level 40 of 80 lights half of each 4-LED half, so two LEDs: the left half runs down from 3
    // and the right half up from 4.
    EXPECT_EQ(litLeds(f), (QList<int>{2, 3, 4, 5}));
    EXPECT_EQ(f[3], rgb(0, 255, 0));
    EXPECT_EQ(f[4], rgb(0, 255, 0));
    // Second lit LED of a bar of two: t = 0.5, hue 1/3 - 10 sin(1/6) / 4 / 3.
    const GM_RGB second = hueColor(1.0 / 3.0 - 10.0 * std::sin(0.5 / 3.0) * 0.25 / 3.0);
    // The hue comes to about 0.195, or 70 degrees: a yellowish green on the way from green to red.
    EXPECT_EQ(f[2], second);
    EXPECT_EQ(f[5], second);
}

TEST(MusicMode1Test, OddStripsGetAOneLedMiddleAndNoLedsGiveEmptyFrames) {
    MusicMode1 odd(record(kMode1));
    odd.load(unboundController(kMode1, "M1:ODD", {7}));
    // Seven LEDs leave three on either side of a middle fragment that holds LED 3 alone.
    const auto &t = odd.fragments();
    ASSERT_TRUE(t.contains("mid"));
    EXPECT_EQ(t["left"].beginIndex, 0);
    EXPECT_EQ(t["left"].endIndex, 3);
    EXPECT_EQ(t["mid"].beginIndex, 3);
    EXPECT_EQ(t["mid"].endIndex, 4);
    EXPECT_EQ(t["right"].beginIndex, 4);
    EXPECT_EQ(t["right"].endIndex, 7);
    FrameRecorder frames(&odd);
    // A one-LED fragment is lit in pure green for any level above 0.
    odd.spectrumUpdate(block({{0, 200, 0.5f}}, {}));
    // With the 1 dB added the level is 1.5 of 80. That is about 0.06 of an LED in the three-LED
    // side bars, so they stay dark.
    EXPECT_EQ(litLeds(frames.last()), QList<int>{3});
    EXPECT_EQ(frames.last()[3], rgb(0, 255, 0));

    MusicMode1 none(record(kMode1));
    none.load(unboundController(kMode1, "M1:NONE", {}));
    FrameRecorder empty(&none);
    none.spectrumUpdate(block({{0, 200, 79.0f}}, {}));
    // A strip without lines still gets its frame for the spectrum, with no LEDs in it.
    ASSERT_EQ(empty.flat.size(), 1);
    EXPECT_TRUE(empty.last().isEmpty());
}

// The bars sit next to each other, so a band that drove the wrong fragment would show as LEDs in
// another group of ten.
TEST(MusicMode1Test, ALoudBandLightsItsFragmentsBarAndLeavesTheOthersDark) {
    storeFragments("M1:BANDS", QJsonObject{{"bass", fragmentJson(0, 10, 40, 200, 1, 0)},
                                           {"mid", fragmentJson(10, 20, 400, 1000, 1, 1)},
                                           {"high", fragmentJson(20, 30, 2000, 8000, 2, 0)}});
    MusicMode1 meter(record(kMode1));
    meter.load(unboundController(kMode1, "M1:BANDS", {30}));
    FrameRecorder frames(&meter);

    struct Case {
        QList<Band> left, right;
        QList<int> lit;
    };
    // Each case on a fresh history: a level of 40 in a 10-LED bar lights 5 LEDs.
    const QList<Case> cases = {
        {{{40, 200, 40.0f}}, {}, {0, 1, 2, 3, 4}},
        // dir 1 grows from the fragment's last LED.
        {{{400, 1000, 40.0f}}, {}, {15, 16, 17, 18, 19}},
        // The right channel alone drives "high"; the left channel's highs do nothing.
        {{{2000, 8000, 40.0f}}, {}, {}},
        {{}, {{2000, 8000, 40.0f}}, {20, 21, 22, 23, 24}},
        // 80 dB lights the whole bar, green to red.
        {{{40, 200, 90.0f}}, {}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
    };
    for (int i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        MusicMode1 fresh(record(kMode1));
        fresh.load(unboundController(kMode1, "M1:BANDS", {30}));
        FrameRecorder out(&fresh);
        fresh.spectrumUpdate(block(cases[i].left, cases[i].right));
        EXPECT_EQ(litLeds(out.last()), cases[i].lit);
    }
    // The outer meter has had no spectrum until now, so its history is empty too. 90 dB is cut to
    // the top level of 80 and fills the bar.
    meter.spectrumUpdate(block({{40, 200, 90.0f}}, {}));
    const QVector<GM_RGB> full = frames.last();
    EXPECT_EQ(full[0], rgb(0, 255, 0));
    EXPECT_EQ(full[9], rgb(255, 0, 0));
}

TEST(MusicMode1Test, InstallDirectionMirrorsTheWholeFrame) {
    storeFragments("M1:DIR", QJsonObject{{"a", fragmentJson(0, 4, 40, 200, 0, 0)}});
    MusicMode1 meter(record(kMode1));
    meter.load(unboundController(kMode1, "M1:DIR", {10}, 1));
    FrameRecorder frames(&meter);
    meter.spectrumUpdate(block({{40, 200, 40.0f}}, {}));
    // The fragment lights LEDs 0 and 1; on 10 LEDs the mirror puts LED i at 9 - i, so they land on
    // 9 and 8. The green start of the bar moves to 9 with them.
    EXPECT_EQ(litLeds(frames.last()), (QList<int>{8, 9}));
    EXPECT_EQ(frames.last()[9], rgb(0, 255, 0));
    // The new direction applies to the next frame without another load. The level stays at 40, so
    // the history does not alter the number of lit LEDs.
    meter.onCtlDirChanged(0);
    meter.spectrumUpdate(block({{40, 200, 40.0f}}, {}));
    EXPECT_EQ(litLeds(frames.last()), (QList<int>{0, 1}));
}

TEST(MusicMode1Test, OverlappingFragmentsAreDrawnInNameOrderOnEveryRun) {
    // "b" is drawn after "a" and wins where they overlap, whatever order they were stored in.
    const QJsonObject a = fragmentJson(0, 6, 40, 200, 0, 0);
    const QJsonObject b = fragmentJson(3, 9, 2000, 8000, 0, 1);
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        const QString id = QStringLiteral("M1:OVERLAP%1").arg(run);
        storeFragments(id, run == 0 ? QJsonObject{{"a", a}, {"b", b}}
                                    : QJsonObject{{"b", b}, {"a", a}});
        MusicMode1 meter(record(kMode1));
        meter.load(unboundController(kMode1, id, {9}));
        FrameRecorder frames(&meter);
        // "a" full (6 LEDs), "b" silent: its black LEDs 3..5 cover the end of "a".
        meter.spectrumUpdate(block({{40, 200, 90.0f}}, {}));
        // With "a" drawn last, LEDs 0 to 5 would all be lit, so this list tells the two drawing
        // orders apart.
        EXPECT_EQ(litLeds(frames.last()), (QList<int>{0, 1, 2}));
    }
}

TEST(MusicMode1Test, StrengthScalesEveryFragmentAndIsSavedOnce) {
    storeFragments("M1:STRENGTH", QJsonObject{{"a", fragmentJson(0, 10, 40, 200)},
                                              {"b", fragmentJson(10, 20, 400, 800)}});
    MusicMode1 meter(record(kMode1));
    meter.load(unboundController(kMode1, "M1:STRENGTH", {20}));
    EXPECT_DOUBLE_EQ(meter.strength(), 2.0); // nothing stored
    // The strength already reads 2.0, but both fragments were stored with a multiplier of 1.0.
    // This call writes the strength into their multipliers.
    meter.applyStrength(2.0);
    FrameRecorder frames(&meter);
    meter.spectrumUpdate(block({{40, 200, 20.0f}}, {}));
    // 20 dB times 2 is level 40: half the bar.
    EXPECT_EQ(litLeds(frames.last()).size(), 5);
    const QJsonObject stored = storedController("M1:STRENGTH");
    EXPECT_DOUBLE_EQ(stored.value("strength").toDouble(), 2.0);
    // No sound reached "b", so its saved multiplier shows that the strength goes to fragments
    // whether or not they are lit.
    EXPECT_DOUBLE_EQ(
        stored.value("fragments").toObject().value("b").toObject().value("mulEnhance").toDouble(),
        2.0);
    // A strength that is not a number is kept out.
    meter.applyStrength(std::nan(""));
    // The strength becomes 0.0; the earlier 2.0 is not kept.
    EXPECT_EQ(meter.strength(), 0.0);
}

TEST(MusicMode1Test, HostileFragmentsAreRefusedOrCutToTheStrip) {
    storeFragments("M1:HOSTILE", QJsonObject{
                                     {"empty", fragmentJson(5, 5, 40, 200)},
                                     {"narrow", fragmentJson(0, 5, 100, 110)},
                                     {"justWide", fragmentJson(0, 5, 100, 110.5)},
                                     {"huge", QJsonObject{{"beginIndex", 4},
                                                          {"endIndex", 2e9},
                                                          {"minFrequency", 40},
                                                          {"maxFrequency", 200}}},
                                     {"before", fragmentJson(-50, 2, 40, 200)},
                                     {"outside", fragmentJson(30, 40, 40, 200)},
                                     {"text", QJsonValue("not a fragment")},
                                 });
    MusicMode1 meter(record(kMode1));
    meter.load(unboundController(kMode1, "M1:HOSTILE", {10}));
    const auto &t = meter.fragments();
    // Sorting makes the comparison independent of the order in which the table hands out its keys.
    QStringList names = t.keys();
    names.sort();
    // A band has to be wider than 10 Hz: 100 to 110 is refused, 100 to 110.5 passes. "empty" spans
    // no LED, "outside" has none left on a strip of 10, and "text" is not an object.
    EXPECT_EQ(names, (QStringList{"before", "huge", "justWide"}));
    EXPECT_EQ(t["huge"].beginIndex, 4);
    // 2e9 still fits an int, so it is read as a number and then cut to the strip's length. Without
    // the cut, drawing would run far past the frame.
    EXPECT_EQ(t["huge"].endIndex, 10);
    EXPECT_EQ(t["before"].beginIndex, 0);
    EXPECT_EQ(t["before"].endIndex, 2);
    FrameRecorder frames(&meter);
    meter.spectrumUpdate(block({{40, 200, 90.0f}}, {}));
    // Drawing the cut fragments leaves the frame at the strip's 10 LEDs.
    EXPECT_EQ(frames.last().size(), 10);
}

TEST(MusicMode1Test, OneChannelOrNoneIsSilenceForTheMissingSide) {
    storeFragments("M1:MONO", QJsonObject{{"l", fragmentJson(0, 4, 40, 200, 1)},
                                          {"r", fragmentJson(4, 8, 40, 200, 2)}});
    MusicMode1 meter(record(kMode1));
    meter.load(unboundController(kMode1, "M1:MONO", {8}));
    FrameRecorder frames(&meter);
    // The block holds a single channel, which counts as the left one. "r" asks for the right one
    // and stays dark.
    meter.spectrumUpdate({channel({{40, 200, 90.0f}})});
    EXPECT_EQ(litLeds(frames.last()), (QList<int>{0, 1, 2, 3}));
    meter.spectrumUpdate(QVector<SoundChannel>());
    // An empty block still gives a frame. Its LEDs are not checked, because the history of the
    // loud block before it can hold the bar up.
    ASSERT_EQ(frames.flat.size(), 2);
}

TEST(MusicMode1Test, TableAndStrengthAreStoredAndReadBack) {
    storeFragments("M1:PERSIST", QJsonObject{{"a", fragmentJson(0, 5, 40, 200, 1, 1, 2.0, 1.5)}});
    ConfigurationManager::instance()->setEffectJsonValue(kMode1, "M1:PERSIST", "strength", 1.25);
    {
        MusicMode1 meter(record(kMode1));
        meter.load(unboundController(kMode1, "M1:PERSIST", {10}));
        EXPECT_DOUBLE_EQ(meter.strength(), 1.25);
        // value() returns a copy, so moving it to LEDs 5 to 9 leaves "a" in the table unchanged.
        Fragment added = meter.fragments().value("a");
        added.beginIndex = 5;
        added.endIndex = 10;
        meter.setFragment("b", added);
        // setFragment saves at once; the entry is there before unload.
        EXPECT_TRUE(storedController("M1:PERSIST").value("fragments").toObject().contains("b"));
        // setStrength saves the number but leaves the multipliers alone, unlike applyStrength: "a"
        // still has its 1.5 when it is compared below.
        meter.setStrength(3.5);
        EXPECT_DOUBLE_EQ(storedController("M1:PERSIST").value("strength").toDouble(), 3.5);
        meter.unload();
    }
    const QJsonObject stored = storedController("M1:PERSIST");
    // The test sets no audio source itself; this entry was written while the controller was set up
    // and loaded.
    EXPECT_EQ(stored.value("audioSource").toString(), "no.such.device");
    const QJsonObject a = stored.value("fragments").toObject().value("a").toObject();
    EXPECT_EQ(a, fragmentJson(0, 5, 40, 200, 1, 1, 2.0, 1.5));
    MusicMode1 again(record(kMode1));
    again.load(unboundController(kMode1, "M1:PERSIST", {10}));
    EXPECT_DOUBLE_EQ(again.strength(), 3.5);
    // "a" from the settings and "b" from setFragment both survive into a new meter.
    EXPECT_EQ(again.fragments().size(), 2);
}

TEST(MusicMode1Test, TheModelsDefaultFragmentsAreUsedUntilTheControllerHasItsOwn) {
    QTemporaryDir dir;
    QDir(dir.path()).mkpath("effects/dynamicMusic");
    QFile file(dir.filePath("effects/dynamicMusic/GMTEST.json"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(
        QJsonDocument(QJsonObject{{"fragments", QJsonObject{{"file", fragmentJson(0, 3, 40, 200)}}},
                                  {"strength", 1.5}})
            .toJson());
    // Closing writes out buffered data, so the meter reads the complete file.
    file.close();
    // This has to be in place before load, which looks for the model's file under the program's
    // folder.
    EffectTest::ProgramFolder cwd(dir.path());

    // The audio source is stored before the fragments are read: the model's file still counts.
    MusicMode1 meter(record(kMode1));
    meter.load(unboundController(kMode1, "M1:MODEL", {6}, 0, "GMTEST"));
    EXPECT_EQ(meter.fragments().keys(), QStringList{"file"});
    EXPECT_DOUBLE_EQ(meter.strength(), 1.5);
    meter.unload();

    // Once the controller has fragments of its own, they win.
    storeFragments("M1:MODEL", QJsonObject{{"own", fragmentJson(3, 6, 40, 200)}});
    ConfigurationManager::instance()->setEffectJsonValue(kMode1, "M1:MODEL", "strength", 3.0);
    MusicMode1 again(record(kMode1));
    again.load(unboundController(kMode1, "M1:MODEL", {6}, 0, "GMTEST"));
    // The controller's table replaces the model's and is not merged with it, or "file" would be
    // listed as well.
    EXPECT_EQ(again.fragments().keys(), QStringList{"own"});
    EXPECT_DOUBLE_EQ(again.strength(), 3.0);

    // A model that is no plain name is never part of a path.
    MusicMode1 hostile(record(kMode1));
    hostile.load(unboundController(kMode1, "M1:MODEL2", {6}, 0, "../effects/dynamicMusic/GMTEST"));
    QStringList names = hostile.fragments().keys();
    names.sort();
    // These are the made-up halves of a 6-LED strip; an even count has no "mid".
    EXPECT_EQ(names, (QStringList{"left", "right"}));
}

TEST(MusicMode1Test, TheInstalledModelFilesFitTheirStrips) {
    const QString folder = TestSupport::binDir() + "/effects/dynamicMusic/";
    const struct {
        const char *model;
        QVector<uint32_t> lines;
    } models[] = {{"GM5100", {30, 30}}, {"GM6120", {20, 40, 20, 40}}, {"GM6240", {40, 80, 40, 80}}};
    EffectTest::ProgramFolder cwd(TestSupport::binDir());
    for (const auto &m : models) {
        SCOPED_TRACE(m.model);
        // A missing file would not fail the load, since the meter falls back to fragments of its
        // own making.
        ASSERT_TRUE(QFile::exists(folder + m.model + ".json"));
        MusicMode1 meter(record(kMode1));
        // Each model gets its own id, because fragments stored under an id win over the model's
        // file.
        const QString id = QStringLiteral("M1:INSTALLED_%1").arg(m.model);
        meter.load(unboundController(kMode1, id, m.lines, 0, m.model));
        QStringList names = meter.fragments().keys();
        EXPECT_GE(names.size(), 2);
        // Not the two halves made up when no file is found.
        EXPECT_FALSE(names.contains("left") && names.contains("right"));
        // Together the fragments cover every LED once.
        QVector<int> count(240, 0);
        int total = 0;
        for (const Fragment &f : meter.fragments()) {
            for (int i = f.beginIndex; i < f.endIndex; ++i) {
                ++count[i];
            }
            total += f.ledCount();
        }
        uint32_t leds = 0;
        for (uint32_t n : m.lines) {
            leds += n;
        }
        EXPECT_EQ(total, int(leds));
        // The sum alone is not enough: on 60 LEDs, fragments 0 to 40 and 20 to 40 also add up to
        // 60 but leave 40 to 59 uncovered. A highest count of 1 rules out such overlaps, and with
        // the right sum no LED is left out.
        EXPECT_EQ(*std::max_element(count.begin(), count.end()), 1);
    }
}

} // namespace
