/*
 * Checks the scaling, rotation and pixel conversion of FrameResizer on small pictures whose
 * results can be worked out by hand. A test fills a source buffer, sets an output size, which must
 * come before the first resize, optionally sets a rotation, and reads single pixels or bytes of
 * the returned image. Shrinking is expected to sample bilinearly at pixel centres, enlarging to
 * pick the nearest pixel unless linear blending is requested. Rotation never changes the output
 * size, and a refused size leaves the earlier one in force.
 */
#include "FrameResizer.h"

#include <gtest/gtest.h>

#include <QVector>

#include <cstdint>
#include <vector>

namespace {

// A picture in the capture layout: 4 bytes per pixel, blue, green, red, unused.
struct Bgrx {
    int width;
    int height;
    std::vector<uchar> bytes;

    // The size is widened to size_t before multiplying, so the byte count is not computed in int.
    // Each pixel starts with the fill colour and a zero fourth byte.
    Bgrx(int w, int h, QRgb fill = 0)
        : width(w)
        , height(h)
        , bytes(static_cast<size_t>(w) * h * 4) {
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                set(x, y, fill);
            }
        }
    }
    // Coordinates are not checked: x and y must lie inside the picture. The fourth byte can be
    // given a value to show that it does not reach the output.
    void set(int x, int y, QRgb color, uchar unused = 0) {
        uchar *p = &bytes[(static_cast<size_t>(y) * width + x) * 4];
        p[0] = static_cast<uchar>(qBlue(color));
        p[1] = static_cast<uchar>(qGreen(color));
        p[2] = static_cast<uchar>(qRed(color));
        p[3] = unused;
    }
    // The rows are packed, so the stride is exactly width * 4; the padded case builds its own
    // buffer.
    QImage resize(FrameResizer &resizer) const {
        return resizer.resizeToImage(bytes.data(), width, height, width * 4);
    }
};

// Builds a row of zeros with a single value in it, for outputs too wide to write out; index must
// be below size.
QVector<int> oneAt(int size, int index, int value) {
    QVector<int> v(size, 0);
    v[index] = value;
    return v;
}

// One white column on black, shrunk in width. With the output centre at (x + 0.5) * source /
// output - 0.5, 6 to 2 columns samples source positions 1 and 4, so white in column 1 gives 255
// and 0, where averaging three pixels gives 85 and 0.
struct ColumnCase {
    const char *name;
    int sourceWidth;
    int whiteColumn;
    int outputWidth;
    QVector<int> expected;    // grey level per output column (bilinear at the pixel centres)
    QVector<int> areaAverage; // what an area filter would give instead
};

class ShrinkColumn : public ::testing::TestWithParam<ColumnCase> {};

TEST_P(ShrinkColumn, OnePixelWhiteColumnGivesTheBilinearValueNotTheAreaAverage) {
    const ColumnCase &c = GetParam();
    Bgrx source(c.sourceWidth, 4, qRgb(0, 0, 0));
    for (int y = 0; y < 4; ++y) {
        // The column is white in every row, so the scaling in height from 4 to 2 cannot change the
        // grey level.
        source.set(c.whiteColumn, y, qRgb(255, 255, 255));
    }
    FrameResizer resizer;
    ASSERT_TRUE(resizer.setOutputSize(QSize(c.outputWidth, 2)));
    const QImage out = source.resize(resizer);
    ASSERT_EQ(out.size(), QSize(c.outputWidth, 2));
    for (int x = 0; x < c.outputWidth; ++x) {
        const QRgb pixel = out.pixel(x, 1);
        // One level of tolerance covers the rounding of values such as 127.5, the half weight
        // listed as 128.
        EXPECT_NEAR(qGreen(pixel), c.expected.at(x), 1) << "column " << x;
        EXPECT_EQ(qRed(pixel), qGreen(pixel));
        EXPECT_EQ(qBlue(pixel), qGreen(pixel));
        EXPECT_EQ(qAlpha(pixel), 255);
        // Columns where both filters agree prove nothing and are skipped, such as the middle one
        // of three_quarters with 128 for both. Where they differ, the smallest gap in the table is
        // 43 against 64, well beyond the tolerance.
        if (c.areaAverage.at(x) != c.expected.at(x)) {
            EXPECT_GT(std::abs(qGreen(pixel) - c.areaAverage.at(x)), 1) << "column " << x;
        }
    }
}

// For three_quarters the centres fall at 0.17, 1.5 and 2.83: white in column 1 weighs one sixth
// (43), one half (128) and nothing. The lambda turns the case name into the test name, so names
// must be unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, ShrinkColumn,
    ::testing::Values(
        // A third: output pixel centres fall exactly on source pixels 1 and 4.
        ColumnCase{"third_hit", 6, 1, 2, {255, 0}, {85, 0}},
        ColumnCase{"third_miss", 6, 0, 2, {0, 0}, {85, 0}},
        ColumnCase{"third_second", 6, 4, 2, {0, 255}, {0, 85}},
        ColumnCase{"third_between", 6, 3, 2, {0, 0}, {0, 85}},
        // A sixteenth, as 1920 to 120: the centre lies between source pixels 7 and 8.
        ColumnCase{"sixteenth", 1920, 7, 120, oneAt(120, 0, 128), oneAt(120, 0, 16)},
        // Three quarters: weights of one sixth and one half.
        ColumnCase{"three_quarters", 4, 1, 3, {43, 128, 0}, {64, 128, 0}}),
    [](const ::testing::TestParamInfo<ColumnCase> &info) { return info.param.name; });

TEST(FrameResizer, EnlargingPicksTheNearestPixelByItsCentre) {
    // 3 to 7 columns: output centre (x + 0.5) * 3 / 7 picks 0 0 1 1 1 2 2. Flooring x * 3 / 7
    // (the plain nearest filter) would pick 0 0 0 1 1 2 2.
    const QRgb colors[] = {qRgb(200, 10, 10), qRgb(10, 200, 10), qRgb(10, 10, 200)};
    Bgrx source(3, 1);
    for (int x = 0; x < 3; ++x) {
        source.set(x, 0, colors[x]);
    }
    FrameResizer resizer;
    ASSERT_TRUE(resizer.setOutputSize(QSize(7, 3)));
    const QImage out = source.resize(resizer);
    const int picked[] = {0, 0, 1, 1, 1, 2, 2};
    // The single source row has to fill all three output rows alike.
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 7; ++x) {
            EXPECT_EQ(out.pixel(x, y), colors[picked[x]] | 0xFF000000u) << x << "," << y;
        }
    }
}

TEST(FrameResizer, LinearEnlargingBlendsNeighbours) {
    Bgrx source(2, 1);
    source.set(0, 0, qRgb(0, 0, 0));
    source.set(1, 0, qRgb(200, 200, 200));
    // Blending has to be asked for in the constructor; the default picks the nearest pixel, as the
    // test above shows.
    FrameResizer resizer(FrameResizer::Enlarge::Linear);
    ASSERT_TRUE(resizer.setOutputSize(QSize(4, 1)));
    const QImage out = source.resize(resizer);
    // Centres at source x -0.25, 0.25, 0.75, 1.25: 0, 50, 150, 200.
    const int expected[] = {0, 50, 150, 200};
    for (int x = 0; x < 4; ++x) {
        EXPECT_NEAR(qRed(out.pixel(x, 0)), expected[x], 1) << x;
    }
}

// The four colours expected in the output corners for one rotation value. Values outside 1 to 4,
// here 0 and 5, are expected to leave the picture unturned.
struct RotationCase {
    const char *name;
    int rotation;
    QRgb topLeft, topRight, bottomLeft, bottomRight;
};

class Rotation : public ::testing::TestWithParam<RotationCase> {};

const QRgb kRed = qRgb(255, 0, 0), kGreen = qRgb(0, 255, 0), kBlue = qRgb(0, 0, 255),
           kWhite = qRgb(255, 255, 255);

TEST_P(Rotation, TurnsThePictureAndKeepsTheOutputSize) {
    const RotationCase &c = GetParam();
    // Source: red green / blue white, 4 by 4 so each corner is a 2 by 2 block.
    Bgrx source(4, 4);
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 4; ++x) {
            // Shrinking 4 to 2 samples at 0.5 and 2.5, halfway between two pixels of the same
            // block, so the corner colours come out unmixed.
            source.set(x, y, y < 2 ? (x < 2 ? kRed : kGreen) : (x < 2 ? kBlue : kWhite));
        }
    }
    FrameResizer resizer;
    ASSERT_TRUE(resizer.setOutputSize(QSize(2, 2)));
    resizer.setRotation(c.rotation);
    const QImage out = source.resize(resizer);
    ASSERT_EQ(out.size(), QSize(2, 2));
    // The mask drops the alpha byte, so only the colours are compared.
    EXPECT_EQ(out.pixel(0, 0) & 0xFFFFFF, c.topLeft & 0xFFFFFF);
    EXPECT_EQ(out.pixel(1, 0) & 0xFFFFFF, c.topRight & 0xFFFFFF);
    EXPECT_EQ(out.pixel(0, 1) & 0xFFFFFF, c.bottomLeft & 0xFFFFFF);
    EXPECT_EQ(out.pixel(1, 1) & 0xFFFFFF, c.bottomRight & 0xFFFFFF);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Rotation,
    ::testing::Values(RotationCase{"unspecified", 0, kRed, kGreen, kBlue, kWhite},
                      RotationCase{"identity", 1, kRed, kGreen, kBlue, kWhite},
                      // A quarter counter-clockwise: the top-left corner lands bottom-left.
                      RotationCase{"quarter", 2, kGreen, kWhite, kRed, kBlue},
                      RotationCase{"half", 3, kWhite, kBlue, kGreen, kRed},
                      RotationCase{"three_quarters", 4, kBlue, kRed, kWhite, kGreen},
                      RotationCase{"beyond", 5, kRed, kGreen, kBlue, kWhite}),
    [](const ::testing::TestParamInfo<RotationCase> &info) { return info.param.name; });

// A quarter turn swaps the sides of the 10 by 6 source, yet the output must stay 3 by 5. The same
// resizer is used for all four rotations, so a change between upright and sideways must also work
// on an object already in use.
TEST(FrameResizer, SidewaysRotationStillGivesTheRequestedSize) {
    Bgrx source(10, 6, qRgb(1, 2, 3));
    FrameResizer resizer;
    ASSERT_TRUE(resizer.setOutputSize(QSize(3, 5)));
    for (int rotation : {1, 2, 3, 4}) {
        resizer.setRotation(rotation);
        const QImage out = source.resize(resizer);
        EXPECT_EQ(out.size(), QSize(3, 5)) << rotation;
        // The last pixel of the last row: with a one-coloured source, an output area left unfilled
        // by the turn would show here.
        EXPECT_EQ(out.pixel(2, 4), qRgb(1, 2, 3)) << rotation;
    }
}

// Equal source and output sizes, so the bytes can be compared one by one. The first pixel is
// stored as 11 22 33 00 and must come out as 33 22 11 FF; the second carries 7F in the unused
// byte, which must become FF too.
TEST(FrameResizer, BgrxInRgbaOutWithOpaqueAlpha) {
    Bgrx source(2, 1);
    source.set(0, 0, qRgb(0x33, 0x22, 0x11), 0x00);
    source.set(1, 0, qRgb(0x01, 0x80, 0xFE), 0x7F);
    FrameResizer resizer;
    ASSERT_TRUE(resizer.setOutputSize(QSize(2, 1)));
    const QImage out = source.resize(resizer);
    ASSERT_EQ(out.format(), QImage::Format_RGBA8888);
    const uchar expected[] = {0x33, 0x22, 0x11, 0xFF, 0x01, 0x80, 0xFE, 0xFF};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(out.constScanLine(0)[i], expected[i]) << "byte " << i;
    }
}

TEST(FrameResizer, RowsAreReadWithTheirStride) {
    // Rows padded to 3 pixels of which 2 are picture: the padding must never show.
    std::vector<uchar> rows(3 * 4 * 2, 0xEE);
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 2; ++x) {
            // Each row takes 12 bytes, 8 of picture and 4 of padding. Read with a stride of 8, the
            // second row would start in the 0xEE bytes.
            uchar *p = &rows[static_cast<size_t>(y) * 12 + x * 4];
            p[0] = 0x10;
            p[1] = 0x20;
            p[2] = 0x30;
        }
    }
    FrameResizer resizer;
    ASSERT_TRUE(resizer.setOutputSize(QSize(1, 1)));
    const QImage out = resizer.resizeToImage(rows.data(), 2, 2, 12);
    // The single output pixel blends all four source pixels, so a padding byte read by mistake
    // would shift the colour.
    EXPECT_EQ(out.pixel(0, 0), qRgba(0x30, 0x20, 0x10, 0xFF));
}

TEST(FrameResizer, RefusedSizesKeepThePreviousOne) {
    FrameResizer resizer;
    // The temporary picture lives until the whole expression has been evaluated, so its bytes stay
    // valid during the call.
    EXPECT_TRUE(resizer.resizeToImage(Bgrx(2, 2).bytes.data(), 2, 2, 8).isNull())
        << "no frame before a size is set";
    ASSERT_TRUE(resizer.setOutputSize(QSize(8, 4)));
    // Zero, a negative side and one past the limit are each refused, even if the other side is
    // fine.
    const QSize refused[] = {QSize(0, 0), QSize(0, 4), QSize(-1, 5), QSize(5, -1),
                             QSize(FrameResizer::kMaxSide + 1, 10)};
    for (const QSize &size : refused) {
        EXPECT_FALSE(resizer.setOutputSize(size)) << size.width() << "x" << size.height();
        EXPECT_EQ(resizer.outputSize(), QSize(8, 4));
    }
    // The limit itself is still accepted, which puts the boundary exactly between kMaxSide and
    // kMaxSide + 1.
    EXPECT_TRUE(resizer.setOutputSize(QSize(FrameResizer::kMaxSide, 1)));
}

} // namespace
