/*
 * Checks an effect that plays a picture one row at a time: the LEDs sample columns of the current
 * row, and elapsed time multiplied by speed moves that row. Most tests write a small picture whose
 * pixels encode their own coordinates, make its folder the current directory because the picture
 * path is relative, then load the effect and read frames. The panel tests add the slider that
 * shows and sets the speed. Speeds are stored by effect and controller id, so the tests load under
 * ids of their own, such as MAP:ROWS.
 */
#include "ColorMap.h"
#include "EffectTestSupport.h"
#include "SFrmColorMap.h"
#include "TestSupport.h"

#include <QSignalSpy>
#include <QSlider>
#include <QTemporaryDir>

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

using namespace EffectTest;

namespace {

const QString kMap3 = QStringLiteral("com.glimora.colorful.ColorMap_3");

EffectWorkerOptions recordOf(const QString &id) {
    EffectWorkerOptions r;
    r.id = id;
    return r;
}

// A program folder whose ColorMap_3 picture tells row and column by its pixels: red is the row,
// green the column.
class PictureFolder {
public:
    // Row and column must each fit a colour channel, so neither side may exceed 256. The constant
    // blue of 7 tells a picture pixel from black, and PNG is lossless, so the values come back
    // exactly. A constructor cannot use ASSERT, hence the EXPECT on saving.
    PictureFolder(int width, int height) {
        QDir(dir.path()).mkpath("effects/colorful");
        QImage picture(width, height, QImage::Format_RGB888);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                picture.setPixelColor(x, y, QColor(y, x, 7));
            }
        }
        EXPECT_TRUE(picture.save(dir.filePath("effects/colorful/ColorMap_3.png")));
    }
    QString path() const { return dir.path(); }

private:
    QTemporaryDir dir;
};

TEST(ColorMapTest, PictureFileIsNamedByTheEffect) {
    EXPECT_EQ(ColorMap::imagePath(kMap3), QStringLiteral("effects/colorful/ColorMap_3.png"));
    EXPECT_EQ(ColorMap::imagePath("com.glimora.colorful.ColorMap_8"),
              QStringLiteral("effects/colorful/ColorMap_8.png"));
}

TEST(ColorMapTest, RowsAdvanceThirtyPerSecondAndWrapToTheTop) {
    // 64 rows and ticks of 1/16 s keep every position exactly representable: each tick moves
    // 1.875 rows.
    PictureFolder folder(64, 64);
    // Declared after the picture folder and so destroyed before it: the old current directory is
    // back before the temporary one is deleted.
    ProgramFolder cwd(folder.path());
    ColorMap effect(recordOf(kMap3));
    effect.load(controlOptions("MAP:ROWS", {4}));
    QVector<int> rows;
    // 36 ticks cover 67.5 rows, just enough to pass the end of the 64-row picture once.
    for (int i = 0; i < 36; ++i) {
        const QVector<GM_RGB> frame = effect.nextFrame(0.0625);
        ASSERT_EQ(frame.size(), 4);
        rows.append(frame[0].r);
        // Four LEDs sample columns 0, 16, 32 and 48 of the same row.
        for (int led = 0; led < 4; ++led) {
            EXPECT_EQ(frame[led].g, 16 * led);
            // Red comes from the pixel and row() from the effect, so this ties the reported row to
            // the one really read.
            EXPECT_EQ(frame[led].r, effect.row());
            EXPECT_EQ(frame[led].b, 7);
        }
    }
    QVector<int> expected;
    // Counting starts at 1 because a frame moves before it samples: the first one shows row 1,
    // from 1.875 cut down, and not row 0.
    for (int k = 1; k <= 36; ++k) {
        expected.append(int(std::fmod(k * 1.875, 64.0)));
    }
    EXPECT_EQ(rows, expected);
    // Index 33 is the 34th tick: 34 * 1.875 = 63.75, still the last row.
    EXPECT_EQ(rows[33], 63);
    EXPECT_EQ(rows[34], 1); // 65.625 rows: wrapped
}

TEST(ColorMapTest, LedsSampleEvenlySpacedColumns) {
    PictureFolder folder(60, 10);
    ProgramFolder cwd(folder.path());
    ColorMap effect(recordOf(kMap3));
    effect.load(controlOptions("MAP:COLUMNS", {3}));
    // No time passes, so only the choice of columns is at work: 60 columns over 3 LEDs gives steps
    // of 20.
    const QVector<GM_RGB> frame = effect.nextFrame(0.0);
    ASSERT_EQ(frame.size(), 3);
    EXPECT_EQ(frame[0].g, 0);
    EXPECT_EQ(frame[1].g, 20);
    EXPECT_EQ(frame[2].g, 40);

    // A controller without LEDs must give an empty frame; the spacing of columns has no meaning
    // for a count of zero.
    ColorMap none(recordOf(kMap3));
    none.load(controlOptions("MAP:NONE", {}));
    EXPECT_TRUE(none.nextFrame(0.033).isEmpty());
}

TEST(ColorMapTest, NoSpeedOrStepEverReadsOutsideThePicture) {
    PictureFolder folder(16, 10);
    ProgramFolder cwd(folder.path());
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The product of speed and time may be negative, infinite or not a number. In the huge case
    // both factors are finite, but 1e300 * 1e10 exceeds the range of a double and becomes
    // infinity.
    const struct {
        const char *what;
        double speed;
        double seconds;
    } cases[] = {
        {"backwards", -1.0, 0.033},   {"far backwards", -1e9, 0.033}, {"huge", 1e300, 1e10},
        {"infinite", inf, 0.033},     {"not a number", nan, 0.033},   {"negative time", 1.0, -5},
        {"infinite time", 1.0, -inf},
    };
    for (const auto &c : cases) {
        ColorMap effect(recordOf(kMap3));
        effect.load(controlOptions(QStringLiteral("MAP:%1").arg(c.what), {5}));
        effect.setSpeed(c.speed);
        // The position carries over from frame to frame, so a value spoiled by one frame would
        // show in a later one.
        for (int i = 0; i < 50; ++i) {
            const QVector<GM_RGB> frame = effect.nextFrame(c.seconds);
            ASSERT_EQ(frame.size(), 5) << c.what;
            ASSERT_GE(effect.row(), 0) << c.what;
            ASSERT_LT(effect.row(), 10) << c.what;
            ASSERT_EQ(frame[0].r, effect.row()) << c.what;
            ASSERT_GE(effect.position(), 0.0) << c.what;
            // The upper bound is exclusive: a position of 1.0 scaled to ten rows would name row
            // 10, one past the last.
            ASSERT_LT(effect.position(), 1.0) << c.what;
        }
    }
}

TEST(ColorMapTest, BackwardsRunsTheRowsUpwardsFromTheBottom) {
    PictureFolder folder(16, 16);
    ProgramFolder cwd(folder.path());
    ColorMap back(recordOf(kMap3));
    back.load(controlOptions("MAP:UP", {1}));
    // Negative speed starts from row 0 as well, so the first tick already wraps: 0 - 1.875 + 16 =
    // 14.125.
    back.setSpeed(-1.0);
    // -1.875 rows per tick of 1/16 s: 14.125, 12.25, 10.375 ...
    EXPECT_EQ(back.nextFrame(0.0625).at(0).r, 14);
    EXPECT_EQ(back.nextFrame(0.0625).at(0).r, 12);
    EXPECT_EQ(back.nextFrame(0.0625).at(0).r, 10);
}

TEST(ColorMapTest, AMissingPictureIsPlayedAsBlack) {
    QTemporaryDir empty;
    ProgramFolder cwd(empty.path());
    ColorMap effect(recordOf(kMap3));
    effect.load(controlOptions("MAP:MISSING", {6}));
    for (int i = 0; i < 5; ++i) {
        // The frame keeps its full length of 6, so the strip is told to go dark instead of being
        // sent nothing.
        EXPECT_EQ(effect.nextFrame(0.5), QVector<GM_RGB>(6, GM_RGB{0, 0, 0}));
    }
}

TEST(ColorMapTest, ShippedPicturesLoad) {
    // Uses the pictures beside the built program instead of a generated one; a missing or
    // unreadable file gives a null QImage.
    ProgramFolder cwd(TestSupport::binDir());
    for (int i = 3; i <= 8; ++i) {
        QImage picture(
            ColorMap::imagePath(QStringLiteral("com.glimora.colorful.ColorMap_%1").arg(i)));
        EXPECT_FALSE(picture.isNull()) << i;
    }
}

TEST(ColorMapTest, SpeedIsStoredPerEffectAndController) {
    PictureFolder folder(4, 4);
    ProgramFolder cwd(folder.path());
    const QString map5 = QStringLiteral("com.glimora.colorful.ColorMap_5");
    {
        // The block ends this effect's life before the next one loads, so the 2.5 found later
        // comes from the settings and not from a live object.
        ColorMap effect(recordOf(map5));
        effect.load(controlOptions("MAP:STORE", {2}));
        EXPECT_EQ(effect.speed(), 1.0);
        effect.setSpeed(2.5);
        EXPECT_EQ(effectFile(map5).value("MAP:STORE").toObject().value("speed").toDouble(), 2.5);
    }
    ColorMap again(recordOf(map5));
    again.load(controlOptions("MAP:STORE", {2}));
    EXPECT_EQ(again.speed(), 2.5);
    // Same controller id but another effect: the stored 2.5 must not leak over, so the default of
    // 1.0 applies.
    ColorMap other(recordOf(kMap3));
    other.load(controlOptions("MAP:STORE", {2}));
    EXPECT_EQ(other.speed(), 1.0);
    other.unload();
    // A missing key would read as 0.0, so 1.0 shows that the default itself has been written.
    EXPECT_EQ(effectFile(kMap3).value("MAP:STORE").toObject().value("speed").toDouble(), 1.0);
}

TEST(ColorMapPanelTest, SliderPositionsMapToSpeedsAndBack) {
    // The scale has two slopes: 0 to 100 covers 0.5 to 1.0 in steps of 0.005, and 100 to 200
    // covers 1.0 to 4.0 in steps of 0.03. A round trip may lose a step: 13 gives 0.565, which is
    // shown as 12.
    const struct {
        int position;
        double speed;
        int shownAgain;
    } cases[] = {{0, 0.5, 0},     {50, 0.75, 50},  {100, 1.0, 100},
                 {150, 2.5, 150}, {200, 4.0, 200}, {13, 0.565, 12}};
    for (const auto &c : cases) {
        EXPECT_NEAR(SFrmColorMap::speedOfLevel(c.position), c.speed, 1e-12) << c.position;
        EXPECT_EQ(SFrmColorMap::levelOfSpeed(SFrmColorMap::speedOfLevel(c.position)), c.shownAgain)
            << c.position;
    }
}

TEST(ColorMapPanelTest, PanelShowsAndSetsTheWorkersSpeed) {
    PictureFolder folder(4, 4);
    ProgramFolder cwd(folder.path());
    SFrmColorMap panel;
    QSlider *slider = panel.findChild<QSlider *>("speedSlider");
    ASSERT_TRUE(slider);

    const QString id = QStringLiteral("MAP:PANEL");
    // Stored before load(), which is where the worker picks its speed up.
    ConfigurationManager::instance()->setEffectJsonValue(kMap3, id, "speed", 0.25);
    const IEffectWorkerPtr worker = makeEffectWorkerPtr(new ColorMap(recordOf(kMap3)));
    worker->load(controlOptions(id, {2}));
    auto *map = static_cast<ColorMap *>(worker.data());
    EXPECT_EQ(map->speed(), 0.25); // below the slider's range, used as is

    // Attaching must not write the slider's position back. The slider can only stop at 0, which
    // stands for 0.5, and that would overwrite the stored 0.25.
    panel.setEffectWorker(worker);
    EXPECT_EQ(slider->value(), 0);
    EXPECT_EQ(map->speed(), 0.25);

    // 50 steps into the upper half: 1.0 + 50 * 0.03 = 2.5. The move has to reach both the worker
    // and the settings file.
    slider->setValue(150);
    EXPECT_NEAR(map->speed(), 2.5, 1e-12);
    EXPECT_NEAR(effectFile(kMap3).value(id).toObject().value("speed").toDouble(), 2.5, 1e-12);

    panel.show();
    saveScreenshot(&panel, "SFrmColorMap");
}

TEST(ColorMapPanelTest, StoredSpeedsFarOutsideTheSliderShowAtItsEnds) {
    PictureFolder folder(4, 4);
    ProgramFolder cwd(folder.path());
    SFrmColorMap panel;
    QSlider *slider = panel.findChild<QSlider *>("speedSlider");
    ASSERT_TRUE(slider);
    // Speeds must be limited before they become a slider position, since converting a double such
    // as 1e300 to int is undefined. The expected ends alternate, so from the second case on a
    // slider that did not move fails.
    const struct {
        const char *what;
        double stored;
        int shown;
    } cases[] = {
        {"fast beyond any slider", 1e300, 200},
        {"far backwards", -1e300, 0},
        {"just past the end", 4.5, 200},
        {"zero", 0.0, 0},
    };
    int n = 0;
    for (const auto &c : cases) {
        // A new id for each case, FAR1 to FAR4, keeps one case from loading the speed of another.
        const QString id = QStringLiteral("MAP:FAR%1").arg(++n);
        ConfigurationManager::instance()->setEffectJsonValue(kMap3, id, "speed", c.stored);
        const IEffectWorkerPtr worker = makeEffectWorkerPtr(new ColorMap(recordOf(kMap3)));
        worker->load(controlOptions(id, {2}));
        panel.setEffectWorker(worker);
        EXPECT_EQ(slider->value(), c.shown) << c.what;
        // Showing it changes nothing: the speed stays what was stored.
        EXPECT_EQ(static_cast<ColorMap *>(worker.data())->speed(), c.stored) << c.what;
    }
    // A null worker detaches the panel and must be accepted; the test asks only that the call
    // returns.
    panel.setEffectWorker(IEffectWorkerPtr());
}

} // namespace
