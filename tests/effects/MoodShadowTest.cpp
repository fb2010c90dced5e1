/*
 * Checks a worker that paints a moving gradient and manages the gradients it can choose from.
 * Loading takes the list from the shared store, or from a default file when the store has none,
 * and then applies the controller's own index, speeds and ranges. Most edits go to the store at
 * once, both to the shared list and to the controller's keys, while key colours wait for the
 * unload, which writes the whole list. Gradients are matched by uuid because several controllers
 * may change the list. Frames are read from a strip image at an offset given by the phase.
 */
#include "MoodShadow.h"
#include "ConfigKeys.h"
#include "EffectTestSupport.h"
#include "TestSupport.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QUuid>

#include <limits>

#include <gtest/gtest.h>

using namespace EffectTest;

namespace {

const QString kMood = QStringLiteral("com.glimora.colorful.moodShadow");
const QString kStraps = QStringLiteral("com.glimora.colorful.colorStraps");
// The uuids sort in the order a to d, which the unload test relies on when it compares the sorted
// keys of a JSON object.
const QString kUuidA = QStringLiteral("{00000000-0000-4000-8000-00000000000a}");
const QString kUuidB = QStringLiteral("{00000000-0000-4000-8000-00000000000b}");
const QString kUuidC = QStringLiteral("{00000000-0000-4000-8000-00000000000c}");
const QString kUuidD = QStringLiteral("{00000000-0000-4000-8000-00000000000d}");

// Blue ends with one red key in the middle. Tests that need speed or range to matter pass their
// own values.
QJsonObject strap(const QString &name, const QString &uuid, double speed = 0.5,
                  double range = 0.5) {
    return QJsonObject{
        {"name", name},
        {"uuid", uuid},
        {"speed", speed},
        {"range", range},
        {"endsColor", QJsonArray{0, 0, 255}},
        {"keyColors", QJsonArray{QJsonObject{{"key", 0.5}, {"color", QJsonArray{255, 0, 0}}}}}};
}

QJsonArray fourStraps() {
    return {strap("a", kUuidA), strap("b", kUuidB), strap("c", kUuidC), strap("d", kUuidD)};
}

// A program folder with the given default gradient list (none when null), and a shared list
// in the store that is empty again, so the default file is read.
class StrapFolder {
public:
    explicit StrapFolder(const QJsonValue &defaults)
        : cwdGuard(dir.path()) {
        // The store outlives a single test, so a list written by an earlier one would otherwise
        // hide the default file.
        ConfigurationManager::instance()->setEffectJsonValue(kStraps, "__all__", QString(),
                                                             QJsonValue(QJsonValue::Null));
        if (defaults.isNull()) {
            return;
        }
        QDir(dir.path()).mkpath("effects");
        QFile file(dir.filePath("effects/colorStraps.json"));
        // EXPECT and not ASSERT, because ASSERT returns from the function and a constructor does
        // not allow that. The file is closed at the end of the constructor, so its content is on
        // disk before a worker loads.
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QJsonDocument(QJsonObject{{"colorStrapList", defaults}}).toJson());
    }

private:
    // Must stay before cwdGuard: members are initialised in this order and the guard needs the
    // path. On destruction the guard goes first and the folder is deleted after it.
    QTemporaryDir dir;
    ProgramFolder cwdGuard;
};

// The id decides under which effect the controller's keys are stored; the gradient list is shared
// whatever the id.
EffectWorkerOptions moodRecord(const QString &id = kMood) {
    EffectWorkerOptions r;
    r.id = id;
    return r;
}

// Reads the store and not a worker, so it shows what the next load would find.
QJsonArray storedList() {
    return effectFile(kStraps).value("__all__").toObject().value("colorStrapList").toArray();
}

QJsonObject controllerKeys(const QString &controllerId, const QString &effectId = kMood) {
    return effectFile(effectId).value(controllerId).toObject();
}

QStringList storedNames() {
    QStringList names;
    for (const QJsonValue &v : storedList()) {
        names.append(v.toObject().value("name").toString());
    }
    return names;
}

TEST(MoodShadowTest, NoListAnywhereGivesOneRedGradient) {
    StrapFolder folder{QJsonValue(QJsonValue::Null)};
    MoodShadow mood(moodRecord());
    mood.load(controlOptions("MOOD:EMPTY", {60}));
    ASSERT_EQ(mood.strapCount(), 1);
    EXPECT_EQ(mood.currentStrap(), 0);
    // This built-in name has spaces inside the brackets, unlike the (2) given to a gradient added
    // by the user. The built-in gradient also runs at speed 1, while an added one starts at 0.
    EXPECT_EQ(mood.strapName(), QStringLiteral("( 1 )"));
    EXPECT_EQ(mood.keyColors(), (QList<QGradientStop>{{0.5, QColor(255, 0, 0)}}));
    EXPECT_EQ(mood.endsColor(), QColor(255, 255, 255));
    EXPECT_EQ(mood.speed(), 1.0);
    EXPECT_FALSE(QUuid(mood.strapUuid()).isNull());
}

TEST(MoodShadowTest, MalformedMembersFallBackAndColoursAreClamped) {
    // The first entry has no members at all, the second has members of the wrong type or range,
    // and the third is valid but lacks colours. A bad entry is repaired and kept, so the count
    // stays 3 and the indexes do not shift.
    const QJsonArray list{
        QJsonObject{},
        QJsonObject{
            {"name", "odd"},
            {"speed", 0.4},
            {"range", 0.7},
            {"uuid", "not-a-uuid"},
            {"endsColor", QJsonArray{300, -5, 12.7}},
            {"keyColors", QJsonArray{QJsonObject{{"color", QJsonArray{1, 2}}},
                                     QJsonObject{{"key", 0.9}, {"color", QJsonArray{10, 20, 30}}},
                                     QJsonObject{{"color", "x"}}}}},
        QJsonObject{{"name", "kept"}, {"uuid", kUuidC}, {"speed", 0.2}, {"range", 0.3}},
    };
    StrapFolder folder(list);
    // Only the speed is overridden for this controller, so the range has to come from the list.
    ConfigurationManager::instance()->setEffectJsonValue(
        kMood, "MOOD:MALFORMED", "strapConfigs",
        QJsonObject{{kUuidC, QJsonObject{{"speed", 0.6}}}});
    MoodShadow mood(moodRecord());
    mood.load(controlOptions("MOOD:MALFORMED", {60}));
    ASSERT_EQ(mood.strapCount(), 3);
    EXPECT_EQ(mood.strapNames(), (QStringList{"( 1 )", "odd", "kept"}));

    mood.setCurrentStrap(0);
    EXPECT_EQ(mood.speed(), 0.0);
    EXPECT_EQ(mood.range(), 0.5);
    EXPECT_EQ(mood.endsColor(), QColor(0, 0, 0));
    EXPECT_TRUE(mood.keyColors().isEmpty());
    EXPECT_FALSE(QUuid(mood.strapUuid()).isNull());

    mood.setCurrentStrap(1);
    // 300 is cut to 255, -5 is raised to 0, and 12.7 loses its fraction.
    EXPECT_EQ(mood.endsColor(), QColor(255, 0, 12));
    // A key without a position gets its index divided by the number of keys: 0 / 3 for the first
    // and 2 / 3 for the third. A colour that is too short or not an array becomes white.
    EXPECT_EQ(mood.keyColors(), (QList<QGradientStop>{{0.0, QColor(255, 255, 255)},
                                                      {0.9, QColor(10, 20, 30)},
                                                      {2.0 / 3.0, QColor(255, 255, 255)}}));
    EXPECT_FALSE(QUuid(mood.strapUuid()).isNull());
    EXPECT_NE(mood.strapUuid(), QStringLiteral("not-a-uuid"));

    mood.setCurrentStrap(2);
    EXPECT_EQ(mood.strapUuid(), kUuidC);
    EXPECT_EQ(mood.speed(), 0.6); // the controller's own
    EXPECT_EQ(mood.range(), 0.3); // the list's
}

TEST(MoodShadowTest, AGradientWithoutUuidGetsANewOneUntilTheListIsWritten) {
    StrapFolder folder(QJsonArray{QJsonObject{{"name", "plain"}}});
    MoodShadow first(moodRecord());
    first.load(controlOptions("MOOD:UUID1", {10}));
    MoodShadow second(moodRecord());
    second.load(controlOptions("MOOD:UUID2", {10}));
    // Both workers read the same file entry without a uuid and make up one each, so they cannot
    // yet recognise each other's gradient.
    EXPECT_NE(first.strapUuid(), second.strapUuid());

    // The unload writes the list with the uuid of the first worker, and later loads find it in the
    // store instead of making a new one.
    first.unload();
    MoodShadow third(moodRecord());
    third.load(controlOptions("MOOD:UUID3", {10}));
    EXPECT_EQ(third.strapUuid(), first.strapUuid());
}

TEST(MoodShadowTest, StoredCurrentIndexIsClamped) {
    StrapFolder folder(QJsonArray{strap("a", kUuidA), strap("b", kUuidB), strap("c", kUuidC)});
    // Three gradients allow the indexes 0 to 2, so 7 becomes 2 and -4 becomes 0.
    const struct {
        int stored;
        int current;
    } cases[] = {{7, 2}, {-4, 0}, {1, 1}};
    for (const auto &c : cases) {
        const QString id = QStringLiteral("MOOD:INDEX%1").arg(c.stored);
        ConfigurationManager::instance()->setEffectJsonValue(kMood, id, "currentStrap", c.stored);
        MoodShadow mood(moodRecord());
        mood.load(controlOptions(id, {10}));
        EXPECT_EQ(mood.currentStrap(), c.current) << c.stored;
    }
}

TEST(MoodShadowTest, AddingStoresTheGradientAndMakesItCurrent) {
    StrapFolder folder(QJsonArray{strap("a", kUuidA), strap("b", kUuidB)});
    MoodShadow mood(moodRecord());
    mood.load(controlOptions("MOOD:ADD", {10}));
    mood.addStrap();
    ASSERT_EQ(mood.strapCount(), 3);
    EXPECT_EQ(mood.currentStrap(), 2);
    // Named after the count before the addition, which was 2.
    EXPECT_EQ(mood.strapName(), QStringLiteral("(2)"));
    EXPECT_EQ(mood.speed(), 0.0);
    EXPECT_EQ(mood.range(), 1.0);

    // Read without an unload in between: adding writes the list immediately.
    const QJsonArray list = storedList();
    ASSERT_EQ(list.size(), 3);
    const QJsonObject added = list.at(2).toObject();
    EXPECT_EQ(added.value("name").toString(), QStringLiteral("(2)"));
    EXPECT_EQ(added.value("uuid").toString(), mood.strapUuid());
    EXPECT_EQ(added.value("endsColor").toArray(), (QJsonArray{255, 255, 255}));
    EXPECT_EQ(added.value("keyColors").toArray(),
              (QJsonArray{QJsonObject{{"key", 0.5}, {"color", QJsonArray{255, 0, 0}}}}));
    const QJsonObject keys = controllerKeys("MOOD:ADD");
    // The default of -1 tells a missing index from a stored 0.
    EXPECT_EQ(keys.value("currentStrap").toInt(-1), 2);
    // The controller's own speed and range are filed under the gradient's uuid and not its index,
    // so they stay with it when the list changes.
    EXPECT_EQ(keys.value("strapConfigs").toObject().value(mood.strapUuid()).toObject(),
              (QJsonObject{{"speed", 0}, {"range", 1}}));

    mood.addStrap("named", 0.25);
    EXPECT_EQ(mood.strapName(), QStringLiteral("named"));
    EXPECT_EQ(mood.speed(), 0.25);
}

TEST(MoodShadowTest, RemovingPicksTheGradientThatTookThePlaceAndKeepsTheLast) {
    // The current index becomes the removed one, held within the shorter list. With 3 current and
    // 1 removed it moves to 1, the entry c that took the place, and does not follow d. Removing
    // index 3 leaves three entries, so the result is 2.
    const struct {
        const char *what;
        int current;
        int removed;
        int newCurrent;
        QStringList remaining;
    } cases[] = {
        {"the last while current", 3, 3, 2, {"a", "b", "c"}},
        {"one in the middle", 3, 1, 1, {"a", "c", "d"}},
        {"the first", 0, 0, 0, {"b", "c", "d"}},
    };
    int n = 0;
    for (const auto &c : cases) {
        // A new folder for each case also empties the shared list, so the four gradients are
        // complete again.
        StrapFolder folder(fourStraps());
        MoodShadow mood(moodRecord());
        mood.load(controlOptions(QStringLiteral("MOOD:RM%1").arg(++n), {10}));
        mood.setCurrentStrap(c.current);
        mood.removeStrap(c.removed);
        EXPECT_EQ(mood.currentStrap(), c.newCurrent) << c.what;
        EXPECT_EQ(mood.strapNames(), c.remaining) << c.what;
        EXPECT_EQ(storedNames(), c.remaining) << c.what;
    }

    StrapFolder folder(QJsonArray{strap("only", kUuidA), strap("second", kUuidB)});
    MoodShadow mood(moodRecord());
    mood.load(controlOptions("MOOD:LAST", {10}));
    // Both calls have to leave the list alone; the count of 2 below confirms it.
    mood.removeStrap(5);  // out of range
    mood.removeStrap(-1); // out of range
    EXPECT_EQ(mood.strapCount(), 2);
    mood.removeStrap(1);
    // There is always a current gradient to paint, so the list may not become empty.
    mood.removeStrap(0); // the last one stays
    EXPECT_EQ(mood.strapNames(), (QStringList{"only"}));
    EXPECT_EQ(storedNames(), (QStringList{"only"}));
    EXPECT_EQ(mood.currentStrap(), 0);
}

TEST(MoodShadowTest, SettersClampAndStoreInTheListAndPerController) {
    StrapFolder folder(fourStraps());
    MoodShadow mood(moodRecord());
    mood.load(controlOptions("MOOD:SET", {10}));
    mood.setCurrentStrap(1);
    const double inf = std::numeric_limits<double>::infinity();
    // Range is held between 0 and 1. Speed has only a lower limit, so 3.0 is kept, and an infinite
    // speed is stored as 0. The expected value changes from case to case within a key, so a setter
    // that did nothing would be noticed.
    const struct {
        const char *key;
        double given;
        double stored;
    } cases[] = {
        {"range", 1.7, 1.0},  {"range", -2.0, 0.0}, {"range", 0.25, 0.25},
        {"speed", -0.3, 0.0}, {"speed", 3.0, 3.0},  {"speed", inf, 0.0},
    };
    for (const auto &c : cases) {
        if (QLatin1String(c.key) == QLatin1String("range")) {
            mood.setRange(c.given);
            EXPECT_EQ(mood.range(), c.stored) << c.given;
        } else {
            mood.setSpeed(c.given);
            EXPECT_EQ(mood.speed(), c.stored) << c.given;
        }
        // Each setter has to reach two places: the shared list entry, and below it the
        // controller's own values under the uuid.
        EXPECT_EQ(storedList().at(1).toObject().value(c.key).toDouble(-1), c.stored)
            << c.key << " " << c.given;
        EXPECT_EQ(controllerKeys("MOOD:SET")
                      .value("strapConfigs")
                      .toObject()
                      .value(kUuidB)
                      .toObject()
                      .value(c.key)
                      .toDouble(-1),
                  c.stored)
            << c.key << " " << c.given;
    }

    mood.setEndsColor(QColor(1, 2, 3));
    mood.setStrapName("renamed");
    EXPECT_EQ(storedList().at(1).toObject().value("endsColor").toArray(), (QJsonArray{1, 2, 3}));
    EXPECT_EQ(storedList().at(1).toObject().value("name").toString(), QStringLiteral("renamed"));

    // Key colours stay in memory until the worker unloads.
    mood.setKeyColor({{0.2, QColor(9, 9, 9)}});
    EXPECT_EQ(storedList().at(1).toObject().value("keyColors").toArray().size(), 1);
    EXPECT_EQ(
        storedList().at(1).toObject().value("keyColors").toArray().at(0).toObject().value("key"),
        0.5);
    // This is the point where the key colours in memory replace those in the stored list.
    mood.unload();
    EXPECT_EQ(storedList().at(1).toObject().value("keyColors").toArray(),
              (QJsonArray{QJsonObject{{"key", 0.2}, {"color", QJsonArray{9, 9, 9}}}}));
}

TEST(MoodShadowTest, EditsFindTheirGradientByUuidWhenAnotherControllerChangedTheList) {
    StrapFolder folder(fourStraps());
    MoodShadow first(moodRecord());
    first.load(controlOptions("MOOD:SHARE1", {10}));
    MoodShadow second(moodRecord());
    second.load(controlOptions("MOOD:SHARE2", {10}));

    // Only the first worker and the store lose a; the second one still has all four in memory, so
    // its indexes no longer match the stored ones.
    first.removeStrap(0); // stored: b, c, d
    second.setCurrentStrap(1);
    second.setSpeed(0.7); // its "b", which is now the stored entry 0
    const QJsonArray list = storedList();
    ASSERT_EQ(list.size(), 3);
    EXPECT_EQ(list.at(0).toObject().value("uuid").toString(), kUuidB);
    EXPECT_EQ(list.at(0).toObject().value("speed").toDouble(), 0.7);
    // Stored entry 1 is c now. A write by index would have changed its speed instead of the one of
    // b.
    EXPECT_EQ(list.at(1).toObject().value("speed").toDouble(), 0.5);

    // A gradient the stored list no longer has is kept by writing the worker's own list.
    second.setCurrentStrap(0);
    // The current gradient a is not in the store any more. The second worker writes its own four
    // gradients, which brings a back and undoes the removal made by the first.
    second.setRange(0.2);
    EXPECT_EQ(storedNames(), (QStringList{"a", "b", "c", "d"}));
    EXPECT_EQ(storedList().at(0).toObject().value("range").toDouble(), 0.2);
}

TEST(MoodShadowTest, UnloadWritesTheWholeListAndRebuildsTheControllerKeys) {
    StrapFolder folder(fourStraps());
    MoodShadow mood(moodRecord());
    mood.load(controlOptions("MOOD:UNLOAD", {10}));
    mood.setCurrentStrap(2);
    mood.setSpeed(0.9);
    mood.removeStrap(0);
    mood.unload();
    EXPECT_EQ(storedNames(), (QStringList{"b", "c", "d"}));
    const QJsonObject keys = controllerKeys("MOOD:UNLOAD");
    // Gradient 2 was current, but removing index 0 made 0 the current one.
    EXPECT_EQ(keys.value("currentStrap").toInt(-1), 0);
    const QJsonObject configs = keys.value("strapConfigs").toObject();
    // The keys are rebuilt from the gradients that are left: a is gone, and b and d have entries
    // although their values were not edited. QJsonObject returns its keys sorted, which matches
    // the list order here.
    EXPECT_EQ(configs.keys(), (QStringList{kUuidB, kUuidC, kUuidD}));
    EXPECT_EQ(configs.value(kUuidC).toObject().value("speed").toDouble(), 0.9);
}

TEST(MoodShadowTest, AnotherEffectIdKeepsItsOwnControllerKeys) {
    StrapFolder folder(fourStraps());
    const QString music = QStringLiteral("com.glimora.dynamicMusic.mode_2");
    MoodShadow mood(moodRecord(music));
    mood.load(controlOptions("MOOD:MUSIC", {10}));
    mood.setCurrentStrap(3);
    EXPECT_EQ(controllerKeys("MOOD:MUSIC", music).value("currentStrap").toInt(-1), 3);
    // The same controller has nothing stored under the usual effect id, so two effects on one
    // controller do not overwrite each other's choice.
    EXPECT_TRUE(controllerKeys("MOOD:MUSIC").isEmpty());
    EXPECT_EQ(mood.options().id, music);
}

TEST(MoodShadowTest, StripWidthFollowsRangeAndLedCount) {
    StrapFolder folder(QJsonArray{
        QJsonObject{{"uuid", kUuidA},
                    {"keyColors", QJsonArray{QJsonObject{{"key", 0.2}}, QJsonObject{{"key", 0.5}},
                                             QJsonObject{{"key", 0.8}}}}}});
    MoodShadow mood(moodRecord());
    mood.load(controlOptions("MOOD:WIDTH", {60}));
    // The width is range * LEDs * 2, but at least one column for each key and both ends, here 3 +
    // 2 = 5. A range of 0.5 with 60 LEDs gives 60; 0.01 gives only 1.2 and is raised to 5.
    const struct {
        double range;
        uint32_t leds;
        int width;
    } cases[] = {{0.5, 60, 60}, {1.0, 60, 120}, {0.01, 60, 5}, {0.5, 0, 5},
                 {0.0, 60, 5},  {1.0, 1, 5},    {0.75, 3, 5}};
    for (const auto &c : cases) {
        mood.setRange(c.range);
        EXPECT_EQ(mood.stripWidth(c.leds), c.width) << c.range << " " << c.leds;
    }
}

// A stored range does not pass through the setter, so the width has to be limited where it is
// worked out. 1e308 counts as 1 and gives 2 * 60 = 120; negative values give 2, the minimum
// without keys. Converting such a huge double to int directly would be undefined behaviour.
TEST(MoodShadowTest, StoredRangeBeyondAnyWidthIsBounded) {
    const struct {
        double range;
        int width;
    } cases[] = {{1e308, 120}, {-1e308, 2}, {-0.5, 2}};
    for (const auto &c : cases) {
        StrapFolder folder(QJsonArray{QJsonObject{{"uuid", kUuidA}, {"range", c.range}}});
        MoodShadow mood(moodRecord());
        mood.load(controlOptions("MOOD:RANGE", {60}));
        EXPECT_EQ(mood.stripWidth(60), c.width) << c.range;
        // Even a strip of 2 columns has to fill all 60 LEDs, so it is repeated along them.
        EXPECT_EQ(mood.nextFrame(0.1).at(0).size(), 60) << c.range;
    }
}

TEST(MoodShadowTest, ThePatternMovesSpeedTimesLedCountColumnsPerSecond) {
    StrapFolder folder(QJsonArray{strap("a", kUuidA, 1.0, 0.5)});
    // At speed 1 a step of 0.25 seconds moves the phase by 0.25, which is 15 of 60 columns.
    // Direction 1 runs backwards: the phase wraps to 0.75, or 45 columns. Direction 2 moves like
    // 0.
    const struct {
        uint32_t direction;
        int shift;
    } cases[] = {{0, 15}, {1, 45}, {2, 15}};
    for (const auto &c : cases) {
        MoodShadow mood(moodRecord());
        mood.load(
            controlOptions(QStringLiteral("MOOD:MOVE%1").arg(c.direction), {40, 20}, c.direction));
        // 60 is the width for 60 LEDs at range 0.5, so this is the same strip that the frame reads
        // from.
        const QImage strip = mood.stripImage(60);
        const QVector<QVector<GM_RGB>> frame = mood.nextFrame(0.25);
        ASSERT_EQ(frame.size(), 2);
        ASSERT_EQ(frame[0].size(), 40);
        ASSERT_EQ(frame[1].size(), 20);
        for (int k = 0; k < 60; ++k) {
            const GM_RGB led = k < 40 ? frame[0][k] : frame[1][k - 40];
            // The two lines are read as one run of 60 LEDs, and a column past the end of the strip
            // wraps to its start.
            const QColor expected = strip.pixelColor((c.shift + k) % 60, 0);
            ASSERT_EQ(led, (GM_RGB{uint8_t(expected.red()), uint8_t(expected.green()),
                                   uint8_t(expected.blue())}))
                << "direction " << c.direction << " LED " << k;
        }
        EXPECT_EQ(mood.phase(), c.direction == 1 ? 0.75 : 0.25);
    }
}

TEST(MoodShadowTest, NonFiniteStepsStartThePatternOver) {
    StrapFolder folder(QJsonArray{strap("a", kUuidA, 1.0, 0.5)});
    MoodShadow mood(moodRecord());
    mood.load(controlOptions("MOOD:NAN", {60}));
    mood.nextFrame(0.1);
    EXPECT_GT(mood.phase(), 0.0);
    mood.nextFrame(std::numeric_limits<double>::infinity());
    EXPECT_EQ(mood.phase(), 0.0);
    // Moves the phase away from 0 again, so that the reset by the NaN step can be seen.
    mood.nextFrame(0.1);
    mood.nextFrame(std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(mood.phase(), 0.0);
    // Finite but huge: the step must still end in a usable column and a full frame.
    EXPECT_EQ(mood.nextFrame(1e308).at(0).size(), 60);

    MoodShadow dark(moodRecord());
    dark.load(controlOptions("MOOD:DARK", {}));
    dark.nextFrame(0.5);
    // Without LEDs there is nothing to move, so the phase stays put.
    EXPECT_EQ(dark.phase(), 0.0);
    EXPECT_TRUE(dark.nextFrame(0.5).isEmpty());
}

// Here the ends are applied over the keys, the opposite of the list box delegate, where a key at
// an end position wins.
TEST(MoodShadowTest, EndStopsWinOverKeysAtTheEnds) {
    StrapFolder folder(QJsonArray{QJsonObject{
        {"uuid", kUuidA},
        {"endsColor", QJsonArray{255, 255, 255}},
        {"keyColors", QJsonArray{QJsonObject{{"key", 1.0}, {"color", QJsonArray{255, 0, 0}}},
                                 QJsonObject{{"key", 0.5}, {"color", QJsonArray{0, 0, 255}}}}}}});
    MoodShadow mood(moodRecord());
    mood.load(controlOptions("MOOD:ENDS", {10}));
    // 101 columns put column 50 exactly on the key at 0.5.
    const QImage strip = mood.stripImage(101);
    EXPECT_EQ(strip.format(), QImage::Format_RGB888);
    EXPECT_EQ(strip.size(), QSize(101, 1));
    // The last and first columns are white (or nearly): no trace of the red key at 1.
    for (int x : {0, 100}) {
        const QColor end = strip.pixelColor(x, 0);
        EXPECT_GE(end.blue(), 245) << x;
        // Blending white with blue lowers red and green equally. A trace of the red key would
        // leave red above green.
        EXPECT_EQ(end.red(), end.green()) << x;
    }
    const QColor middle = strip.pixelColor(50, 0);
    EXPECT_LT(middle.red(), 10);
    EXPECT_GT(middle.blue(), 245);
}

} // namespace
