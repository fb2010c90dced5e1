/*
 * Checks a colour picker with a hue ring around a square for saturation and value. Layout, the hue
 * at a point and the marker colours are compared with worked numbers; the other tests send mouse
 * events or set colours and watch colorChanged through a spy. Where a press begins decides what
 * the drag may change until release, so press, moves and release must be sent in that order. The
 * mouse positions used hold for a 200 by 200 wheel.
 */
#include "ColorWheel.h"
#include "TestSupport.h"

#include <QApplication>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Moves straight to the widget: a moved pointer reaches the widget only later.
void moveTo(QWidget *widget, const QPoint &pos, Qt::MouseButtons buttons) {
    // A move event is caused by no button of its own, hence NoButton; the buttons held during the
    // drag go in the argument after it.
    QMouseEvent event(QEvent::MouseMove, pos, widget->mapToGlobal(pos), Qt::NoButton, buttons,
                      Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

class ColorWheelTest : public ::testing::Test {
protected:
    void show(int w, int h) {
        wheel.resize(w, h);
        wheel.show();
        ASSERT_TRUE(TestSupport::waitUntil([&] { return wheel.isVisible(); }));
    }
    ColorWheel wheel;
};

TEST_F(ColorWheelTest, GeometryFollowsTheSmallerSide) {
    // The ring is a tenth of the smaller side, cut to whole pixels before the square is worked
    // out. For 128 that is 12, so the inner radius is 52, the side int(73.54) = 73 and the offset
    // int(64 - 36.77) = 27; an uncut 12.8 would give a side of 72.
    const struct {
        int w, h;
        int ringWidth;
        QRect square;
    } cases[] = {
        // b = 200: ring 100..80, square side int(113.137) at g = int(100 - 56.568).
        {200, 200, 20, QRect(43, 43, 113, 113)},
        // Centred horizontally: x0 = 50.
        {300, 200, 20, QRect(93, 43, 113, 113)},
        {200, 300, 20, QRect(43, 93, 113, 113)},
        {128, 128, 12, QRect(27, 27, 73, 73)},
    };
    // One wheel is resized through the cases, so its geometry must follow each new size.
    for (const auto &c : cases) {
        show(c.w, c.h);
        EXPECT_EQ(wheel.ringWidth(), c.ringWidth) << c.w << "x" << c.h;
        EXPECT_EQ(wheel.squareRect(), c.square) << c.w << "x" << c.h;
    }
    EXPECT_EQ(wheel.minimumSizeHint(), QSize(128, 128));
    EXPECT_EQ(wheel.sizeHint(), QSize(wheel.width(), wheel.width()));
}

TEST(ColorWheelHueTest, HueAtPointRelativeToTheCentre) {
    // Screen y grows downwards, so (100, 50) lies above the centre and gives 90: hues run
    // counter-clockwise from the right. Fractions are cut, which is why the point due left gives
    // 179.
    const struct {
        int x, y;
        int hue;
    } cases[] = {
        {150, 100, 359}, // about 360.05, clamped
        {150, 99, 1},    {100, 50, 90},  {50, 100, 179},
        {100, 150, 270}, {150, 50, 44}, // 44.98 truncated
        {50, 50, 135},   {50, 150, 224}, {150, 150, 315},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(ColorWheel::hueAtPoint(c.x, c.y, 100), c.hue) << c.x << "," << c.y;
    }
}

TEST(ColorWheelHueTest, MarkersStayVisible) {
    // Each limit is tested from both sides: the ring's marker is black from 21 to 199, and the
    // square's turns from black to white one step past (30, 50) in either argument.
    EXPECT_EQ(ColorWheel::hueMarkerColor(20), QColor(Qt::white));
    EXPECT_EQ(ColorWheel::hueMarkerColor(21), QColor(Qt::black));
    EXPECT_EQ(ColorWheel::hueMarkerColor(199), QColor(Qt::black));
    EXPECT_EQ(ColorWheel::hueMarkerColor(200), QColor(Qt::white));
    EXPECT_EQ(ColorWheel::squareMarkerColor(30, 50), QColor(Qt::black));
    EXPECT_EQ(ColorWheel::squareMarkerColor(31, 50), QColor(Qt::white));
    EXPECT_EQ(ColorWheel::squareMarkerColor(0, 49), QColor(Qt::white));
}

TEST_F(ColorWheelTest, PressOnTheRingChangesTheHueOnly) {
    show(200, 200);
    wheel.setColor(QColor::fromHsv(0, 200, 180));
    // Attached after setColor(), whose own reports would otherwise be counted.
    QSignalSpy spy(&wheel, &ColorWheel::colorChanged);
    // The top of the ring, in the middle of its width.
    QTest::mousePress(&wheel, Qt::LeftButton, {}, QPoint(100, 10));
    ASSERT_EQ(spy.count(), 1);
    const QColor c = spy.at(0).at(0).value<QColor>();
    EXPECT_EQ(c.hue(), 90);
    EXPECT_EQ(c.hsvSaturation(), 200);
    EXPECT_EQ(c.value(), 180);

    // Dragging into the square does not change saturation or value.
    moveTo(&wheel, QPoint(100, 100), Qt::LeftButton);
    EXPECT_EQ(spy.count(), 1);
    QTest::mouseRelease(&wheel, Qt::LeftButton, {}, QPoint(100, 100));
}

TEST_F(ColorWheelTest, PressInTheSquareChangesSaturationAndValueOnly) {
    show(200, 200);
    wheel.setColor(QColor::fromHsv(120, 255, 255));
    QSignalSpy spy(&wheel, &ColorWheel::colorChanged);
    // Value grows downwards, so the square's first row, y = 43, gives 0. That colour is black
    // whatever its hue, so the hue of 120 below survives only because the colour is reported as
    // HSV.
    QTest::mousePress(&wheel, Qt::LeftButton, {}, QPoint(60, 43)); // top edge
    ASSERT_EQ(spy.count(), 1);
    QColor c = spy.at(0).at(0).value<QColor>();
    EXPECT_EQ(c.value(), 0);
    EXPECT_EQ(c.hue(), 120);

    // The square spans 43 to 155, so this point is 112 of 113 pixels in, about 252 on a scale of
    // 255: above 245 but short of full.
    moveTo(&wheel, QPoint(155, 155), Qt::LeftButton); // the last pixel of the square: nearly full
    ASSERT_EQ(spy.count(), 2);
    c = spy.at(1).at(0).value<QColor>();
    EXPECT_EQ(c.hue(), 120);
    EXPECT_GT(c.hsvSaturation(), 245);
    EXPECT_GT(c.value(), 245);

    // Out onto the ring while the press started in the square: nothing.
    moveTo(&wheel, QPoint(100, 10), Qt::LeftButton);
    EXPECT_EQ(spy.count(), 2);
    QTest::mouseRelease(&wheel, Qt::LeftButton, {}, QPoint(100, 10));
    // The point lies inside the square, but with the button released a mere hover must not pick a
    // colour.
    moveTo(&wheel, QPoint(60, 60), Qt::NoButton);
    EXPECT_EQ(spy.count(), 2);
}

TEST_F(ColorWheelTest, SetColorKeepsTheHueForGreyAndIgnoresTheShownColour) {
    show(200, 200);
    wheel.setColor(QColor::fromHsv(200, 100, 100));
    QSignalSpy spy(&wheel, &ColorWheel::colorChanged);
    // Grey has no hue of its own, and QColor reports -1 for it, so the wheel must hold on to 200.
    // The change may be reported more than once, hence the look at the last report instead of a
    // count.
    wheel.setColor(QColor(128, 128, 128));
    ASSERT_FALSE(spy.isEmpty());
    EXPECT_EQ(wheel.color().hue(), 200);
    EXPECT_EQ(wheel.color().hsvSaturation(), 0);
    EXPECT_EQ(wheel.color().value(), 128);
    // The last report is the colour as given.
    EXPECT_EQ(spy.last().at(0).value<QColor>(), QColor(128, 128, 128));

    spy.clear();
    // Setting the shown colour again stays silent, so a listener that hands a reported colour back
    // does not start an endless exchange.
    wheel.setColor(wheel.color());
    EXPECT_EQ(spy.count(), 0);
}

} // namespace
