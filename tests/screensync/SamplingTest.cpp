/*
 * Drives the half-screen colour samplers with small synthetic frames and compares the colour of
 * each LED with one worked out by hand or by Qt. A probe worker gets its strip options, blur and
 * saturation first, then a frame, and hands back what it emitted, either per line or flattened
 * into one list. Most sampling cases switch blur and saturation off so that exact pixels can be
 * compared, and turn them on where their effect matters. The colour cases at the end call static
 * helpers directly and need no worker.
 */
#include "BottomHalfScreen.h"
#include "LeftHalfScreen.h"
#include "RightHalfScreen.h"
#include "ScreenSyncTestSupport.h"
#include "TopHalfScreen.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using namespace ScreenSyncTest;

namespace {

// The size that frameHeightFor gives for a 1920x1080 monitor. A fifth of it is 24 columns or,
// rounded down, 13 rows; many expected values below rest on these two numbers.
const QSize kFrame(120, 67);

class Sampling : public ::testing::Test {
protected:
    // Runs after the test body has dropped its handles. These only post a deferred deletion, so
    // the check has to wait, and a worker left over would otherwise run into the next case.
    void TearDown() override { EXPECT_TRUE(allWorkersGone()); }
};

// A mode's colours for one frame, with the blur and saturation given.
template <class Mode>
QVector<GM_RGB> sample(const QImage &frame, const ControlOptions &options, double blur,
                       double saturation) {
    // The settings must come before run, which samples with whatever is set at that moment. The
    // result is returned by value because the handle gives up the probe on return.
    WorkerHandle<Probe<Mode>> probe(new Probe<Mode>);
    probe->use(options);
    probe->setBlurStrength(float(blur));
    probe->setSaturationStrength(float(saturation));
    probe->run(frame);
    return probe->flat();
}

using Sampler =
    std::function<QVector<GM_RGB>(const QImage &, const ControlOptions &, double, double)>;

// Hides the template argument behind a plain function, so that one table can hold several modes
// and loop over them.
struct Mode {
    const char *name;
    Sampler sampler;
};

const Mode kTop{"top", sample<TopHalfScreen>};
const Mode kBottom{"bottom", sample<BottomHalfScreen>};
const Mode kLeft{"left", sample<LeftHalfScreen>};
const Mode kRight{"right", sample<RightHalfScreen>};

TEST_F(Sampling, LeftFifthRedGivesRedOnTheLeftEdgeAndBlueOnTheRight) {
    QImage frame = filled(kFrame, Qt::blue);
    // Columns 0 to 23 are exactly the left strip of 120 / 5 columns; the right strip starts at
    // column 96, well inside the blue.
    paint(frame, QRect(0, 0, 24, 67), Qt::red);
    const ControlOptions options = strip("T:LR", {30, 30}, 60);
    struct Case {
        Mode mode;
        GM_RGB every;
    };
    // Exact equality also demands that the blur of 0.5, a kernel of 23 pixels, brings no visible
    // blue into the red that is sampled.
    for (const Case &c : {Case{kLeft, rgb(255, 0, 0)}, Case{kRight, rgb(0, 0, 255)}}) {
        // The default blur and saturation, as a strip runs without stored settings.
        const QVector<GM_RGB> colors = c.mode.sampler(frame, options, 0.5, 1.0);
        ASSERT_EQ(colors.size(), 60);
        for (int k = 0; k < colors.size(); ++k) {
            EXPECT_EQ(colors[k], c.every) << c.mode.name << " LED " << k << " " << text(colors[k]);
        }
    }
}

// Each LED shows the pixel that cutting the strip out and stretching it with Qt's fast
// transformation puts at its place, for frames of several monitor shapes and several LED counts.
TEST_F(Sampling, EdgeStripsPickThePixelsOfTheStretchedStrip) {
    struct Edge {
        Mode mode;
        // The strip in frame pixels. Its thickness is rounded down before it is multiplied: at
        // height 67 the bottom strip covers rows 52 to 64, and rows 65 and 66 belong to no strip.
        std::function<QRect(int w, int h)> strip;
        bool vertical;
        bool fromBottom;
    };
    const Edge edges[] = {
        {kTop, [](int w, int h) { return QRect(0, 0, w, h / 5); }, false, false},
        {kBottom, [](int w, int h) { return QRect(0, 4 * (h / 5), w, h / 5); }, false, false},
        {kLeft, [](int w, int h) { return QRect(0, 0, w / 5, h); }, true, true},
        {kRight, [](int w, int h) { return QRect(4 * (w / 5), 0, w / 5, h); }, true, false},
    };
    // Heights for 16:9, ultrawide, portrait and 5:4 monitors. They stay below 256, so
    // coordinateFrame gives every pixel its own colour and a wrong pick cannot go unnoticed.
    for (const QSize size : {QSize(120, 67), QSize(120, 50), QSize(120, 213), QSize(120, 96)}) {
        const QImage frame = coordinateFrame(size);
        // 7 skips most pixels, while 200 exceeds the 120 columns, so that neighbouring LEDs must
        // share a pixel.
        for (const uint32_t n : {7u, 60u, 200u}) {
            const ControlOptions options = strip("T:GEOM", {n}, n);
            for (const Edge &edge : edges) {
                const QRect rect = edge.strip(size.width(), size.height());
                // The strip is squeezed to one pixel across and n pixels along, so Qt also decides
                // which row or column across the strip is taken.
                const QImage stretched =
                    frame.copy(rect).scaled(edge.vertical ? 1 : int(n), edge.vertical ? int(n) : 1,
                                            Qt::IgnoreAspectRatio, Qt::FastTransformation);
                // Blur 0 means a kernel of 1 and saturation 0 leaves colours alone, so the raw
                // pixels come through.
                const QVector<GM_RGB> colors = edge.mode.sampler(frame, options, 0.0, 0.0);
                ASSERT_EQ(colors.size(), int(n));
                for (int k = 0; k < int(n); ++k) {
                    // The left edge counts upwards: with n = 7, LED 0 is compared with row 6 of
                    // the stretched strip and LED 6 with row 0.
                    const QPoint p = !edge.vertical    ? QPoint(k, 0)
                                     : edge.fromBottom ? QPoint(0, int(n) - 1 - k)
                                                       : QPoint(0, k);
                    EXPECT_EQ(colors[k], rgbOf(stretched.pixel(p)))
                        << edge.mode.name << " " << size.width() << "x" << size.height() << " n "
                        << n << " LED " << k << " " << text(colors[k]);
                }
            }
        }
    }
}

TEST_F(Sampling, AGradientAlongTheLeftEdgeArrivesInOrderFromTheBottom) {
    // Bright at the top, dark at the bottom: LED 0 sits at the bottom of the left edge.
    QImage frame(kFrame, QImage::Format_RGBA8888);
    for (int y = 0; y < kFrame.height(); ++y) {
        // Red falls from 255 in row 0 to 255 - 3 * 66 = 57 in row 66, so it never drops below
        // zero.
        paint(frame, QRect(0, y, kFrame.width(), 1), QColor(255 - 3 * y, 0, 0));
    }
    for (const double blur : {0.0, 0.5}) {
        const QVector<GM_RGB> colors =
            kLeft.sampler(frame, strip("T:GRAD", {20, 20}, 40), blur, 1.0);
        ASSERT_EQ(colors.size(), 40);
        // The bounds leave room for the blur to mix in neighbouring rows: 80 is about 7 rows above
        // the bottom value of 57, and 220 about 11 rows below the top value of 255.
        EXPECT_LT(colors.first().r, 80) << "blur " << blur;
        EXPECT_GT(colors.last().r, 220) << "blur " << blur;
        for (int k = 1; k < colors.size(); ++k) {
            EXPECT_GE(colors[k].r, colors[k - 1].r) << "blur " << blur << " LED " << k;
        }
    }
}

// The LED index runs on across lines; LEDs the count does not cover are black, and a count the
// lines do not reach leaves the far end of the edge unused.
TEST_F(Sampling, LinesShareOneRunningIndexAndLedsPastTheCountAreBlack) {
    const QImage frame = coordinateFrame(kFrame);
    // Uses the sampler's own index mapping, so this case checks only how LEDs are spread over
    // lines; the mapping itself is held against Qt in the case above.
    const auto column = [](int k, int n) {
        return AbsScreenSync::nearestSource(k, n, 120);
    };
    struct Case {
        QVector<uint32_t> lines;
        uint32_t nbLeds;
    };
    // In order: lines that match the count; 50 LEDs spaced as if there were 60; 70 LEDs, of which
    // the last ten stay black; and a count of zero, where everything is black and the mapping is
    // not asked.
    for (const Case &c :
         {Case{{30, 30}, 60}, Case{{30, 20}, 60}, Case{{30, 40}, 60}, Case{{10}, 0}}) {
        WorkerHandle<Probe<TopHalfScreen>> probe(new Probe<TopHalfScreen>);
        probe->use(strip("T:LINES", c.lines, c.nbLeds));
        probe->setBlurStrength(0);
        probe->setSaturationStrength(0);
        const ColorFrame colors = probe->run(frame);
        ASSERT_EQ(colors.size(), c.lines.size());
        // Declared outside the line loop on purpose: the second line goes on at 30 instead of
        // starting again at the edge.
        int k = 0;
        for (int line = 0; line < colors.size(); ++line) {
            ASSERT_EQ(colors[line].size(), int(c.lines[line]));
            for (const GM_RGB &color : colors[line]) {
                // Green 6 is the middle row of the 13-row top strip, rows 0 to 12, and blue 77 is
                // the constant of coordinateFrame.
                const GM_RGB want =
                    k < int(c.nbLeds) ? rgb(column(k, int(c.nbLeds)), 6, 77) : GM_RGB{};
                EXPECT_EQ(color, want)
                    << "lines " << c.lines.size() << " LED " << k << " " << text(color);
                ++k;
            }
        }
    }
}

TEST_F(Sampling, DirectionOneMirrorsTheFrameBeforeSampling) {
    QImage frame = filled(kFrame, Qt::blue);
    paint(frame, QRect(100, 0, 20, 67), Qt::red); // the right end of the screen
    struct Case {
        Mode mode;
        uint32_t direction;
        GM_RGB first;
    };
    // Mirroring moves the red columns 100 to 119 to columns 0 to 19, which swaps what left and
    // right see and puts red at the first LED of the top edge. Direction 2 must leave the top edge
    // as direction 0 does.
    const Case cases[] = {
        {kTop, 0, rgb(0, 0, 255)},   {kTop, 1, rgb(255, 0, 0)},  {kTop, 2, rgb(0, 0, 255)},
        {kLeft, 0, rgb(0, 0, 255)},  {kLeft, 1, rgb(255, 0, 0)}, {kRight, 0, rgb(255, 0, 0)},
        {kRight, 1, rgb(0, 0, 255)},
    };
    for (const Case &c : cases) {
        const QVector<GM_RGB> colors =
            c.mode.sampler(frame, strip("T:DIR", {60}, 60, c.direction), 0.0, 0.0);
        EXPECT_EQ(colors.first(), c.first)
            << c.mode.name << " direction " << c.direction << " " << text(colors.first());
    }
}

// Only the strip is blurred, but light from beside it still spreads in as over the whole frame,
// also when the frame is mirrored first.
TEST_F(Sampling, TheBlurOfTheStripTakesInTheLightBesideIt) {
    struct Case {
        int litColumn;
        uint32_t direction;
        double blur;
        bool lit;
    };
    // The left strip ends at column 23 and is sampled near its middle, about 18 columns from the
    // light at 30. Blur 1.0 has a kernel of 47 and reaches 23 columns, blur 0.3 a kernel of 15 and
    // reaches 7. Column 89 mirrors to 119 - 89 = 30; column 30 mirrors to 89, far out of reach.
    const Case cases[] = {{30, 0, 1.0, true},
                          {30, 0, 0.3, false},
                          {89, 1, 1.0, true},
                          {89, 1, 0.3, false},
                          {30, 1, 1.0, false}};
    for (const Case &c : cases) {
        QImage frame = filled(kFrame, Qt::black);
        paint(frame, QRect(c.litColumn, 0, 1, 67), Qt::white);
        const QVector<GM_RGB> colors =
            kLeft.sampler(frame, strip("T:SPREAD", {10}, 10, c.direction), c.blur, 0.0);
        for (const GM_RGB &color : colors) {
            EXPECT_EQ(color.r > 0, c.lit)
                << "column " << c.litColumn << " direction " << c.direction << " blur " << c.blur
                << " " << text(color);
        }
    }
}

TEST_F(Sampling, FramesTooSmallForAStripGiveBlackAndEmptyFramesNothing) {
    const QImage flat = filled(QSize(120, 4), Qt::red); // a fifth of 4 rows is no row
    EXPECT_EQ(kTop.sampler(flat, strip("T:SMALL", {10}, 10), 0.0, 0.0), QVector<GM_RGB>(10));
    // 4 / 5 is no column either; here blur and saturation are on, so they too must cope with a
    // strip without pixels.
    const QImage narrow = filled(QSize(4, 67), Qt::red);
    EXPECT_EQ(kLeft.sampler(narrow, strip("T:SMALL", {10}, 10), 0.5, 1.0), QVector<GM_RGB>(10));
    // The smallest frame with a top strip: a single pixel that all three LEDs share, under a
    // kernel of 47 that is far larger than the frame.
    EXPECT_EQ(kTop.sampler(filled(QSize(1, 5), Qt::red), strip("T:SMALL", {3}, 3), 1.0, 1.0),
              QVector<GM_RGB>(3, rgb(255, 0, 0)));

    WorkerHandle<Probe<TopHalfScreen>> probe(new Probe<TopHalfScreen>);
    probe->use(strip("T:EMPTY", {10}, 10));
    probe->run(QImage());
    // Qt makes a null image of a zero width too. Neither frame may emit anything, not even black.
    probe->run(QImage(0, 67, QImage::Format_RGBA8888));
    EXPECT_EQ(probe->emitted, 0);
}

TEST_F(Sampling, OtherPixelFormatsAreSampledByTheirColours) {
    // RGB32 keeps its bytes in another order than RGBA8888 on little-endian machines. Read without
    // conversion, this colour would come out as (30, 200, 10).
    QImage frame(kFrame, QImage::Format_RGB32);
    frame.fill(QColor(10, 200, 30));
    const QVector<GM_RGB> colors = kTop.sampler(frame, strip("T:FMT", {5}, 5), 0.5, 0.0);
    EXPECT_EQ(colors, QVector<GM_RGB>(5, rgb(10, 200, 30)));
}

// A capturer sends its last picture again while the screen stands still: the worker sends its
// last colours again without sampling; anything that changes the colours samples anew.
TEST_F(Sampling, AResentPictureResendsTheColoursWithoutSamplingAgain) {
    QImage frame = filled(kFrame, QColor(200, 100, 100));
    WorkerHandle<Probe<TopHalfScreen>> probe(new Probe<TopHalfScreen>);
    probe->use(strip("T:STATIC", {30}, 30));
    const ColorFrame first = probe->run(frame);
    // Copying a QImage shares its pixel data until one side is written to, so both objects stand
    // for the same picture.
    const QImage resent = frame; // the same picture, shared as the capturer shares it
    EXPECT_EQ(probe->run(resent), first);
    EXPECT_EQ(probe->run(resent), first);
    EXPECT_EQ(probe->emitted, 3);
    EXPECT_EQ(probe->sampled, 1);

    probe->setSaturationStrength(0);
    EXPECT_EQ(probe->run(resent)[0][0], rgb(200, 100, 100));
    probe->setBlurStrength(0.2f);
    probe->run(resent);
    probe->onCtlDirChanged(1);
    probe->run(resent);
    // One sampling for the first frame and one each for the changed saturation, blur and
    // direction.
    EXPECT_EQ(probe->sampled, 4);

    // The same size and colour, but a new picture.
    probe->run(filled(kFrame, QColor(200, 100, 100)));
    // Equal content is not enough to skip the work: this image has pixel data of its own and
    // counts as new.
    EXPECT_EQ(probe->sampled, 5);
}

TEST(ScreenSyncColour, SaturationIsRaisedOrLoweredAndGreyStaysGrey) {
    struct Case {
        GM_RGB in;
        double strength;
        GM_RGB out;
    };
    // The highest channel is kept. Strength 1.0 takes the lowest to 0, -1.0 lifts the others to
    // the highest, and 0.0 must return the input without rounding loss. Grey has no hue, so
    // raising it must not invent one, and black has a highest channel of 0, which must not end up
    // as a divisor.
    const Case cases[] = {
        {rgb(200, 100, 100), 1.0, rgb(200, 0, 0)},
        {rgb(128, 128, 128), 1.0, rgb(128, 128, 128)},
        {rgb(0, 0, 0), 1.0, rgb(0, 0, 0)},
        {rgb(255, 255, 255), 1.0, rgb(255, 255, 255)},
        {rgb(200, 100, 100), -1.0, rgb(200, 200, 200)},
        {rgb(10, 200, 30), -1.0, rgb(200, 200, 200)},
        {rgb(200, 100, 100), 0.0, rgb(200, 100, 100)},
        {rgb(17, 99, 254), 0.0, rgb(17, 99, 254)},
        {rgb(1, 2, 3), 0.0, rgb(1, 2, 3)},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(AbsScreenSync::adjustColor(c.in, c.strength), c.out)
            << text(c.in) << " at " << c.strength << " gave "
            << text(AbsScreenSync::adjustColor(c.in, c.strength));
    }
    // Half way up stays the same hue: still reddish.
    const GM_RGB half = AbsScreenSync::adjustColor(rgb(200, 100, 100), 0.25);
    EXPECT_EQ(half.r, 200);
    EXPECT_LT(half.g, 100);
    EXPECT_EQ(half.g, half.b);
}

TEST(ScreenSyncColour, BlurStrengthGivesAnOddKernelOfAtLeastOne) {
    struct Case {
        double strength;
        int kernel;
    };
    // The values fit 47 times the strength, cut to an integer and raised to the next odd number if
    // even: 0.3 gives 14.1, then 14, then 15. Strengths outside 0 to 1 are clamped, and NaN, which
    // no range comparison catches, gives the same 23 as 0.5.
    const Case cases[] = {{0.0, 1},  {0.3, 15}, {0.5, 23}, {1.0, 47}, {-0.5, 1},
                          {3.0, 47}, {0.02, 1}, {0.04, 1}, {0.07, 3}, {std::nan(""), 23}};
    for (const Case &c : cases) {
        EXPECT_EQ(AbsScreenSync::blurKernelSize(c.strength), c.kernel) << c.strength;
    }
}

TEST(ScreenSyncColour, FrameHeightKeepsTheMonitorsShape) {
    struct Case {
        QSize monitor;
        int height;
    };
    // The height is 120 * h / w rounded down: 1080p gives 67.5, so 67, and 3440x1440 gives 50.2,
    // so 50. An extremely flat monitor still gets one row, while a size without a positive width
    // gives 0 instead of a division by zero.
    const Case cases[] = {{{1920, 1080}, 67}, {{2560, 1440}, 67}, {{3840, 2160}, 67},
                          {{1280, 1024}, 96}, {{3440, 1440}, 50}, {{1080, 1920}, 213},
                          {{100000, 10}, 1},  {{0, 1080}, 0},     {{-1, -1}, 0}};
    for (const Case &c : cases) {
        EXPECT_EQ(AbsScreenSync::frameHeightFor(c.monitor), c.height)
            << c.monitor.width() << "x" << c.monitor.height();
    }
}

} // namespace
