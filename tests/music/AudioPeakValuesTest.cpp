/*
 * Checks how a music effect turns peak levels, given as text, into frames of LED colours, and how
 * it picks the layout that says which LEDs take part. The fixture points the data home at a
 * temporary folder, so a test writes its JSON layout there first, then loads an effect with a
 * controller description and then sends it peaks. A frame recorder attached to the effect collects
 * what it emits, and the tests compare the lit LEDs and their colours with values worked out by
 * hand. The palette, the fade and the brightness scaling are also asked for directly, without
 * looking at a frame.
 */
#include "AudioPeakValues.h"
#include "MusicTestSupport.h"
#include "TestSupport.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace MusicTest;

namespace {

QString variantId(int v) {
    return QStringLiteral("com.glimora.dynamicMusic.peakValues_%1").arg(v);
}

// Both rows carry the same level as text with three decimals, so 0.6 is sent as "0.600" with
// "0.000" after it.
QVector<QVector<QString>> peaks(double level) {
    return {{QString::number(level, 'f', 3), QStringLiteral("0.000")},
            {QString::number(level, 'f', 3), QStringLiteral("0.000")}};
}

// The per-user layout folder lives in a temporary data home while a test runs.
class AudioPeakValuesTest : public ::testing::Test {
protected:
    // The variable has to be set before the path is asked for, because Qt derives the writable
    // location from it. The folder is created here since opening a file for writing does not
    // create its directories.
    void SetUp() override {
        previous = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", home.path().toLocal8Bit());
        folder = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) +
                 "/controler_config/";
        QDir().mkpath(folder);
    }
    // The environment belongs to the whole process, so later tests would otherwise inherit a
    // deleted folder. A variable that was unset comes back empty, which the XDG rules treat the
    // same way.
    void TearDown() override { qputenv("XDG_DATA_HOME", previous); }

    // The name goes into the path unchanged, so the caller writes the underscore form itself.
    // Truncating lets a loop reuse one name for several texts, and the file is closed on return,
    // before any load reads it. A failed assertion leaves only this helper, not the calling test.
    void writeLayout(const QString &name, const QByteArray &text) {
        QFile file(folder + name + ".json");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
    }

    // A fresh recorder is attached for each call, so the count covers this one update: one set of
    // peaks must give exactly one frame.
    QVector<GM_RGB> frameOf(AudioPeakValues &effect, double level) {
        FrameRecorder frames(&effect);
        effect.peakValuesChanged(peaks(level));
        EXPECT_EQ(frames.flat.size(), 1);
        return frames.last();
    }

    QTemporaryDir home;
    QByteArray previous;
    // Ends with a slash, so a layout name can be appended directly.
    QString folder;
};

// A 12-LED layout of two segments: 1..6 growing from start, 7..12 growing from stop.
const QByteArray kSmallLayout = R"({
    "screenWidth": 4, "screenHeight": 3, "key_num": 12, "key_space": 1,
    "key_array": [{"id": 1, "x": 0, "y": 0}, {"id": 2, "x": 3, "y": 2}],
    "key_music": [{"id": 1, "start": 1, "stop": 6, "direction": 1},
                  {"id": 2, "start": 7, "stop": 12, "direction": 0}]
})";

// An id without an underscore, or with something other than a number behind it, gives variant 0,
// which the next test shows to draw nothing.
TEST_F(AudioPeakValuesTest, TheVariantIsTheNumberBehindTheLastUnderscore) {
    EXPECT_EQ(AudioPeakValues(record(variantId(1))).variant(), 1);
    EXPECT_EQ(AudioPeakValues(record(variantId(8))).variant(), 8);
    EXPECT_EQ(AudioPeakValues(record("com.glimora.dynamicMusic.peakValues")).variant(), 0);
    EXPECT_EQ(AudioPeakValues(record("com.glimora.dynamicMusic.peakValues_x")).variant(), 0);
}

TEST_F(AudioPeakValuesTest, EachVariantLightsItsShareOfEverySegment) {
    writeLayout("PV_SMALL", kSmallLayout);
    const GM_RGB p1 = rgb(41, 255, 217), p2 = rgb(11, 221, 10), p3 = rgb(252, 0, 64);
    struct Case {
        int variant;
        double level;
        QList<int> lit; // 0-based LED indices
        GM_RGB first;   // colour of the first lit LED at full brightness
    };
    // span 5 at level 0.6: three steps; direction 1 walks 1,2,3; direction 0 walks 12,11,10.
    const QList<Case> cases = {
        {1, 0.6, {0, 1, 2, 9, 10, 11}, p1},
        {2, 0.6, {0, 1, 2, 9, 10, 11}, p2},
        {3, 0.6, {0, 1, 2, 9, 10, 11}, p3},
        // The fade includes both ends of a segment and starts at red 5.
        {4, 0.6, {0, 1, 2, 9, 10, 11}, rgb(5, 0, 0)},
        // Level 1: span LEDs, so the end LED stays dark (6 for direction 1, 7 otherwise).
        {1, 1.0, {0, 1, 2, 3, 4, 7, 8, 9, 10, 11}, p1},
        {1, 0.0, {}, GM_RGB{}},
        // Variant 8 lights the whole line, whatever the level.
        {8, 0.0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, rgb(5, 0, 0)},
        // Variants no built-in effect uses stay black.
        {0, 1.0, {}, GM_RGB{}},
        {9, 1.0, {}, GM_RGB{}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "variant " << c.variant << " level " << c.level);
        // A new effect for each case keeps the fade at its first colour, red 5, whatever ran
        // before.
        AudioPeakValues effect(record(variantId(c.variant)));
        // The controller claims 30 LEDs, but the layout's key_num of 12 takes precedence.
        effect.load(unboundController(variantId(c.variant), "PV:SMALL", {30}, 0, "GMX"));
        EXPECT_EQ(effect.ledCount(), 12);
        EXPECT_EQ(effect.keyNum(), 12);
        const QVector<GM_RGB> f = frameOf(effect, c.level);
        ASSERT_EQ(f.size(), 12);
        EXPECT_EQ(litLeds(f), c.lit);
        if (!c.lit.isEmpty()) {
            // The level is cut to a whole percentage, 0.6 giving 60. At level 0 the scaling still
            // keeps 40 percent, which is why variant 8 stays visibly lit there.
            const int percent = int(float(c.level) * 100.0f);
            const QColor scaled =
                AudioPeakValues::scaleColor(QColor(c.first.r, c.first.g, c.first.b), percent);
            EXPECT_EQ(f[c.lit.first()], rgb(scaled.red(), scaled.green(), scaled.blue()));
        }
    }
}

TEST_F(AudioPeakValuesTest, TheDefaultLayoutHalvesTheLineFromTheMiddleOutwards) {
    // No file anywhere for this controller or model.
    AudioPeakValues effect(record(variantId(1)));
    // With no layout to read, the controller's own count of 60 is used and split into LEDs 1 to 30
    // and 31 to 60.
    effect.load(unboundController(variantId(1), "PV:DEFAULT", {60}, 0, "NOSUCHMODEL"));
    ASSERT_EQ(effect.segments().size(), 2);
    const QVector<GM_RGB> f = frameOf(effect, 0.5);
    QList<int> expected;
    // Each half spans 29, and 29 * 0.5 = 14.5 is cut to 14 steps: LEDs 30 down to 17 here, 31 up
    // to 44 below. Prepending keeps the indices ascending, from 16 to 43.
    for (int led = 30; led >= 17; --led) {
        expected.prepend(led - 1);
    }
    for (int led = 31; led <= 44; ++led) {
        expected.append(led - 1);
    }
    EXPECT_EQ(litLeds(f), expected);
    // Span 29: steps 0..2 use palette entry 0, step 3 entry 1; at 50 % brightness.
    const auto half = [](int r, int g, int b) {
        return rgb(r / 2, g / 2, b / 2);
    };
    EXPECT_EQ(f[29], half(41, 255, 217));
    EXPECT_EQ(f[27], half(41, 255, 217));
    EXPECT_EQ(f[26], half(43, 254, 89));
    EXPECT_EQ(f[30], half(41, 255, 217));
}

// Percentages under 40 are raised to 40, so 200 at 0 percent becomes 80, while 50 percent is
// applied as it is and gives 100. Black stays black at any brightness.
TEST_F(AudioPeakValuesTest, BrightnessNeverFallsBelowFortyPercent) {
    const struct {
        QColor in;
        int percent;
        QColor out;
    } cases[] = {
        {QColor(200, 100, 0), 0, QColor(80, 40, 0)},
        {QColor(200, 100, 0), 50, QColor(100, 50, 0)},
        {QColor(255, 255, 255), 100, QColor(255, 255, 255)},
        {QColor(0, 0, 0), 100, QColor(0, 0, 0)},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(AudioPeakValues::scaleColor(c.in, c.percent), c.out) << c.percent;
    }
}

TEST_F(AudioPeakValuesTest, TheFadeRisesThroughRedGreenBlueAndFallsBack) {
    writeLayout("PV_FADE", kSmallLayout);
    AudioPeakValues effect(record(variantId(8)));
    effect.load(unboundController(variantId(8), "PV:FADE", {12}));
    QList<QColor> seen;
    // Each update moves the fade one step of 5, so the index in the list is the number of steps
    // since the first colour.
    for (int i = 0; i < 400; ++i) {
        effect.peakValuesChanged(peaks(1.0));
        seen.append(effect.fadeColor());
    }
    EXPECT_EQ(seen[0], QColor(5, 0, 0));
    // Red needs 50 steps from 5 to 255, green 51 more from 0 to 255, and blue 40 more to reach its
    // top of 200, at index 141.
    EXPECT_EQ(seen[50], QColor(255, 0, 0));
    EXPECT_EQ(seen[101], QColor(255, 255, 0));
    EXPECT_EQ(seen[141], QColor(255, 255, 200));
    // One step turns the direction without a change, then red falls first.
    EXPECT_EQ(seen[142], QColor(255, 255, 200));
    EXPECT_EQ(seen[143], QColor(250, 255, 200));
    // Red reaches 0 at index 193 and green at 244. Blue then falls only to 150, ten steps later,
    // and after another turning step red rises again over that remaining blue.
    EXPECT_EQ(seen[244], QColor(0, 0, 200));
    EXPECT_EQ(seen[254], QColor(0, 0, 150));
    EXPECT_EQ(seen[255], QColor(0, 0, 150));
    EXPECT_EQ(seen[256], QColor(5, 0, 150));
}

TEST_F(AudioPeakValuesTest, RotatingVariantsShiftThePaletteEachSecond) {
    AudioPeakValues effect(record(variantId(5)));
    // Read the colour and the clock until both come from the same second.
    for (int attempt = 0; attempt < 5; ++attempt) {
        const qint64 before = QDateTime::currentSecsSinceEpoch();
        const QColor c0 = effect.paletteColor(5, 0);
        const QColor c3 = effect.paletteColor(5, 3);
        // The second changed between the two readings, so the colours may belong to different
        // palette positions and prove nothing.
        if (QDateTime::currentSecsSinceEpoch() != before) {
            continue;
        }
        const QColor p1[] = {QColor(41, 255, 217), QColor(43, 254, 89),  QColor(174, 254, 41),
                             QColor(250, 255, 38), QColor(255, 184, 38), QColor(255, 100, 43),
                             QColor(253, 62, 43),  QColor(255, 42, 109), QColor(251, 34, 176),
                             QColor(176, 32, 252)};
        // The palette position is the clock's second modulo 10. In a second ending in 7, argument
        // 0 gives entry 7 and argument 3 gives entry 4.
        EXPECT_EQ(c0, p1[before % 10]);
        EXPECT_EQ(c3, p1[(before - 3) % 10]);
        return;
    }
    FAIL() << "the clock kept changing";
}

TEST_F(AudioPeakValuesTest, ControllerFileWinsAndColonsBecomeUnderscores) {
    writeLayout("PV_ONE",
                R"({"key_num": 4, "key_music": [{"id":1,"start":1,"stop":4,"direction":1}]})");
    AudioPeakValues effect(record(variantId(1)));
    // The id "PV:ONE" leads to PV_ONE.json. Four LEDs in one segment can come only from that file,
    // since the controller says 50 and the installed layout of this model has 60 LEDs in two
    // segments.
    effect.load(unboundController(variantId(1), "PV:ONE", {50}, 0, "GM5100"));
    EXPECT_EQ(effect.ledCount(), 4);
    ASSERT_EQ(effect.segments().size(), 1);
    EXPECT_EQ(effect.segments().first().stop, 4);
}

TEST_F(AudioPeakValuesTest, DamagedAndHostileLayoutsFallBackSafely) {
    // An unusable key_num discards the file's count, while a bad segment is dropped on its own. In
    // "segments outside" only 2 to 9 lies within 1 to 10, so one segment is left. In "mistyped
    // members" none is left, and the 10 LEDs are split into two halves.
    struct Case {
        const char *name;
        QByteArray text;
        int ledCount;
        int segments;
    };
    // The controller has 20 LEDs; anything unusable falls back to its count and two halves.
    const QList<Case> cases = {
        {"not json", "{ this is not", 20, 2},
        {"array root", "[1, 2, 3]", 20, 2},
        {"key_num text", R"({"key_num": "many"})", 20, 2},
        {"key_num zero", R"({"key_num": 0})", 20, 2},
        {"key_num huge", R"({"key_num": 70000})", 20, 2},
        {"key_num negative", R"({"key_num": -5})", 20, 2},
        {"segments outside",
         R"({"key_num": 10, "key_music": [{"id":1,"start":0,"stop":4,"direction":1},
             {"id":2,"start":5,"stop":2000000000,"direction":1},
             {"id":3,"start":2,"stop":9,"direction":0}]})",
         10, 1},
        {"mistyped members",
         R"({"key_num": 10, "key_array": [3, {"id":"a","x":[],"y":{}}],
             "key_music": [7, {"id":1,"start":"1","stop":4.5,"direction":1}]})",
         10, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        writeLayout("PV_HOSTILE", c.text);
        AudioPeakValues effect(record(variantId(1)));
        effect.load(unboundController(variantId(1), "PV:HOSTILE", {20}));
        EXPECT_EQ(effect.ledCount(), c.ledCount);
        EXPECT_EQ(effect.segments().size(), c.segments);
        // Drawing at full level makes each accepted segment reach as far as it can, so the frame
        // must still have exactly one colour per LED.
        const QVector<GM_RGB> f = frameOf(effect, 1.0);
        EXPECT_EQ(f.size(), c.ledCount);
    }
}

TEST_F(AudioPeakValuesTest, OnlyPlainNamesArePartOfTheLayoutPath) {
    // A file the controller id would reach by climbing out of the folder.
    QDir(folder).mkpath("../escape");
    writeLayout("../escape/x", kSmallLayout);
    AudioPeakValues effect(record(variantId(1)));
    effect.load(unboundController(variantId(1), "../escape/x", {20}, 0, "../escape/x"));
    // The file exists and holds 12 LEDs, so a count of 20 shows that neither the controller id nor
    // the model name led to it.
    EXPECT_EQ(effect.ledCount(), 20);
    EXPECT_EQ(effect.segments().size(), 2);
}

TEST_F(AudioPeakValuesTest, TheInstalledLayoutsFitTheirModels) {
    const struct {
        const char *model;
        int leds;
        int segments;
    } models[] = {{"GM5100", 60, 2}, {"GM6120", 120, 6}, {"GM6240", 240, 6}};
    for (const auto &m : models) {
        SCOPED_TRACE(m.model);
        QFile installed(TestSupport::binDir() + "/controler_config/" + m.model + ".json");
        ASSERT_TRUE(installed.open(QIODevice::ReadOnly));
        const QString controller = QStringLiteral("PV:INSTALLED_%1").arg(m.model);
        // The installed file is copied under the controller's name, where the lookup finds it in
        // the temporary folder. The replacement works in place, hence the copy of the constant
        // string.
        writeLayout(QString(controller).replace(':', '_'), installed.readAll());
        AudioPeakValues effect(record(variantId(1)));
        effect.load(unboundController(variantId(1), controller, {uint32_t(m.leds)}, 0, m.model));
        EXPECT_EQ(effect.ledCount(), m.leds);
        EXPECT_EQ(effect.segments().size(), m.segments);
        // At full level every LED but one end of each segment is lit, none twice.
        const QVector<GM_RGB> f = frameOf(effect, 1.0);
        // A segment of n LEDs lights n - 1, so GM6120 must show 120 - 6 = 114. Overlapping
        // segments would light fewer.
        EXPECT_EQ(litLeds(f).size(), m.leds - m.segments);
    }
}

TEST_F(AudioPeakValuesTest, EmptyOrNonNumericPeaksAreHandled) {
    writeLayout("PV_PEAKS", kSmallLayout);
    AudioPeakValues effect(record(variantId(1)));
    effect.load(unboundController(variantId(1), "PV:PEAKS", {12}));
    FrameRecorder frames(&effect);
    // Without a first value there is no level to draw, so no frame is emitted at all.
    effect.peakValuesChanged({});
    effect.peakValuesChanged({{}});
    EXPECT_TRUE(frames.flat.isEmpty());
    // A value that is present always yields a frame. "nan", "-1" and "garbage" count as level 0,
    // and "7" is limited to 1, lighting 5 of the 6 LEDs in both segments. The recorder stays
    // attached throughout, so the frames follow the order of these texts.
    for (const char *text : {"nan", "-1", "7", "garbage"}) {
        effect.peakValuesChanged({{QString::fromLatin1(text)}});
    }
    ASSERT_EQ(frames.flat.size(), 4);
    EXPECT_TRUE(litLeds(frames.flat[0]).isEmpty());
    EXPECT_TRUE(litLeds(frames.flat[1]).isEmpty());
    EXPECT_EQ(litLeds(frames.flat[2]).size(), 10);
    EXPECT_TRUE(litLeds(frames.flat[3]).isEmpty());
}

} // namespace
