/*
 * Draws a hue ring with a saturation/value square inside and turns mouse presses and drags into
 * colours. A resize rebuilds the ring, the square and the two hit regions; a press on a region
 * picks the part to drag, colorAt() converts the point, and hueChanged() or svChanged() stores the
 * result in current, repaints and emits. Painting starts from the cached ring and adds the square
 * and both markers. The offsets x0 and y0, set by drawRing(), centre the wheel in a widget that is
 * not square, so the ring must be built before the square.
 */
#include "ColorWheel.h"

#include <QConicalGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>

#include <algorithm>
#include <cmath>

namespace {
constexpr int kInitialRingWidth = 10;
constexpr double kRingWidthFraction = 0.1;
// The square is built from 255 by 255 samples, 0 to 254 on each axis, and then scaled to its size
// on screen.
constexpr int kSquareSteps = 255;
constexpr int kMarkerRadius = 5;
constexpr int kMarkerPenWidth = 3;
// The square is inscribed in the ring's inner circle of radius r, so its side is 2 * r / kSqrt2: r
// = 40 gives about 56.6.
const double kSqrt2 = std::sqrt(2.0);

// The hue angle is measured with 3.14 for pi, so a point straight below the centre gives about
// 270.02 degrees; the clamp to 0..359 absorbs the overshoot near 3 o'clock.
double degrees(double radians) {
    return radians / 3.14 * 0.5 * 360.0;
}
} // namespace

ColorWheel::ColorWheel(QWidget *parent)
    : QWidget(parent)
    , m_ringWidth(kInitialRingWidth)
    , current(QColor(Qt::red).toHsv()) {}

// Asks for a square as high as the widget is wide now, so the hint changes with each new width.
QSize ColorWheel::sizeHint() const {
    return QSize(width(), width());
}

QSize ColorWheel::minimumSizeHint() const {
    return initSize;
}

// Each quadrant measures its angle from the vertical axis and adds or subtracts it from 90 (top)
// or 270 (bottom), because y grows downwards. With k = 50 the point (100, 0) gives 90 - 45.02,
// which is cut to 44. A point exactly right of the centre gives about 360.05, which the clamp
// turns into 359.
int ColorWheel::hueAtPoint(int x, int y, int k) {
    double hue = 0.0;
    if (x > k && y < k) {
        hue = 90.0 - degrees(std::atan2(double(x - k), double(k - y)));
    } else if (x > k) {
        hue = 270.0 + degrees(std::atan2(double(x - k), double(y - k)));
    } else if (y < k) {
        hue = 90.0 + degrees(std::atan2(double(k - x), double(k - y)));
    } else {
        hue = 270.0 - degrees(std::atan2(double(k - x), double(y - k)));
    }
    return int(std::clamp(hue, 0.0, 359.0));
}

// Black is used on the light hues from yellow-orange through green and cyan, white elsewhere: hue
// 60 gets black, hue 240 white.
QColor ColorWheel::hueMarkerColor(int hue) {
    return (hue >= 21 && hue <= 199) ? QColor(Qt::black) : QColor(Qt::white);
}

// Black is used only where the square is pale and not dark, that is saturation up to 30 and value
// from 50; a saturated or dark spot gets white.
QColor ColorWheel::squareMarkerColor(int saturation, int value) {
    return (saturation > 30 || value < 50) ? QColor(Qt::white) : QColor(Qt::black);
}

// The result depends on inRing and inSquare, so the caller sets one of them first. A ring point
// changes only the hue of current, a square point only saturation and value. Outside the frame, or
// with no part active, the colour is invalid.
QColor ColorWheel::colorAt(const QPoint &p) const {
    if (!frame.rect().contains(p)) {
        return QColor();
    }
    const int m = std::min(width() - 1 - x0, height() - 1 - y0);
    if (inRing) {
        const int k = (m + 1) / 2;
        const int hue = hueAtPoint(p.x() - x0, p.y() - y0, k);
        return QColor::fromHsv(hue, current.hsvSaturation(), current.value(), 255);
    }
    if (inSquare) {
        const double r = double(((m + 1) / 2 - ringMargin) - m_ringWidth);
        // Left and top edge of the square within the wheel: a 100-pixel wheel with a 10-pixel ring
        // has r = 40, so o = int(50 - 28.28) = 21.
        const int o = int((m + 1) * 0.5 - r / kSqrt2);
        const double side = 2.0 * r / kSqrt2;
        if (side <= 0.0) {
            return QColor();
        }
        // The hit region is whole pixels while the square is fractional: a press on its last
        // row or column would otherwise give a value just above 1, which is no colour at all.
        const double s = std::clamp((p.x() - o - x0) / side, 0.0, 1.0);
        const double v = std::clamp((p.y() - o - y0) / side, 0.0, 1.0);
        return QColor::fromHsvF(current.hsvHueF(), s, v, 1.0);
    }
    return QColor();
}

void ColorWheel::drawRing(const QSize &size) {
    const int w = size.width();
    const int h = size.height();
    const int b = std::min(w, h);
    x0 = (w - b) / 2;
    y0 = (h - b) / 2;
    const int c = b / 2;

    ringImage = QImage(size, QImage::Format_ARGB32_Premultiplied);
    ringImage.fill(Qt::transparent);

    QConicalGradient gradient(0, 0, 0);
    gradient.setColorAt(0.0, Qt::red);
    gradient.setColorAt(1.0 / 6, Qt::yellow);
    gradient.setColorAt(2.0 / 6, Qt::green);
    gradient.setColorAt(3.0 / 6, Qt::cyan);
    gradient.setColorAt(4.0 / 6, Qt::blue);
    gradient.setColorAt(5.0 / 6, Qt::magenta);
    gradient.setColorAt(1.0, Qt::red);

    // The two circles share one path, and the odd-even rule leaves the inner one unfilled, which
    // makes the ring. Path and gradient are both centred on the origin, and the painter is moved
    // to the wheel's centre.
    QPainterPath path;
    path.setFillRule(Qt::OddEvenFill);
    const double outer = c - ringMargin;
    const double inner = c - ringMargin - m_ringWidth;
    path.addEllipse(QPointF(0, 0), outer, outer);
    path.addEllipse(QPointF(0, 0), inner, inner);

    QPainter painter(&ringImage);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(c + x0, c + y0);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QBrush(gradient));
    painter.drawPath(path);
    painter.end();

    const int outerD = b - 2 * ringMargin;
    const int innerD = b - 2 * (ringMargin + m_ringWidth);
    // The same ring as a pixel region for hit tests: the outer disc minus the inner one, both
    // moved so that their centre is at c + x0, c + y0.
    ringRegion = QRegion(c, c, outerD, outerD, QRegion::Ellipse)
                     .translated(x0 - outerD / 2, y0 - outerD / 2)
                     .subtracted(QRegion(c, c, innerD, innerD, QRegion::Ellipse)
                                     .translated(x0 - innerD / 2, y0 - innerD / 2));
    ringCache = QPixmap::fromImage(ringImage);
}

// Value grows downwards, so the top row is black, and saturation grows to the right. The picture
// depends on the hue alone, which is why svChanged() does not call this.
void ColorWheel::drawSquare(int hue) {
    QImage square(kSquareSteps, kSquareSteps, QImage::Format_ARGB32_Premultiplied);
    for (int v = 0; v < kSquareSteps; ++v) {
        QRgb *line = reinterpret_cast<QRgb *>(square.scanLine(v));
        for (int s = 0; s < kSquareSteps; ++s) {
            line[s] = QColor::fromHsv(hue, s, v, 255).rgba();
        }
    }
    const int b = std::min(width(), height());
    const double r = double((b / 2 - ringMargin) - m_ringWidth);
    // A widget too small for its ring would give a negative side; zero leaves an empty region that
    // no press can hit.
    const int side = std::max(0, int(2.0 * r / kSqrt2));
    squareImage = square.scaled(side, side, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    squareCache = squareImage;
    const double g = b * 0.5 - r / kSqrt2;
    squareRegion = QRegion(int(x0 + g), int(y0 + g), side, side);
}

void ColorWheel::paintEvent(QPaintEvent *) {
    // Starting from the cached ring removes the markers of the previous paint. Before the first
    // resize the cache is null and nothing is drawn.
    frame = ringCache;
    squareImage = squareCache;
    if (frame.isNull()) {
        return;
    }
    const int b = std::min(width(), height());
    const double r = double((b / 2 - ringMargin) - m_ringWidth);
    const double g = b * 0.5 - r / kSqrt2;
    const double side = 2.0 * r / kSqrt2;

    QPainter painter(&frame);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.drawImage(0, 0, ringImage);
    painter.drawImage(squareRegion.boundingRect().topLeft(), squareImage);

    const int hue = current.hue();
    painter.save();
    painter.setPen(QPen(hueMarkerColor(hue), kMarkerPenWidth));
    painter.setBrush(Qt::NoBrush);
    painter.translate(x0 + b * 0.5, y0 + b * 0.5);
    // Qt turns clockwise for positive angles while the hue runs counter-clockwise, hence the minus
    // sign.
    painter.rotate(-hue);
    painter.drawEllipse(QPointF(b * 0.5 - ringMargin - m_ringWidth / 2, 0), kMarkerRadius,
                        kMarkerRadius);
    painter.restore();

    painter.setPen(
        QPen(squareMarkerColor(current.hsvSaturation(), current.value()), kMarkerPenWidth));
    painter.setBrush(Qt::NoBrush);
    // The shift by the marker's radius puts the circle's centre, not its corner, on the chosen
    // saturation and value.
    painter.translate(x0 + g - kMarkerRadius, y0 + g - kMarkerRadius);
    painter.drawEllipse(QRect(int(current.hsvSaturationF() * side), int(current.valueF() * side),
                              2 * kMarkerRadius, 2 * kMarkerRadius));
    painter.end();

    QPainter widgetPainter(this);
    widgetPainter.drawPixmap(0, 0, frame);
}

void ColorWheel::resizeEvent(QResizeEvent *event) {
    const QSize size = event->size();
    // The ring width must be set first, since both drawing methods compute their radii from it; a
    // shorter side of 180 gives 18.
    m_ringWidth = int(std::min(size.width(), size.height()) * kRingWidthFraction);
    frame = QPixmap(size);
    frame.fill(Qt::transparent);
    drawRing(size);
    drawSquare(current.hue());
    update();
}

void ColorWheel::mousePressEvent(QMouseEvent *event) {
    lastPos = event->pos();
    if (ringRegion.contains(lastPos)) {
        // The flag must be set before colorAt() is called, which reads it to choose between ring
        // and square.
        inRing = true;
        hueChanged(colorAt(lastPos).hue());
    } else if (squareRegion.contains(lastPos)) {
        inSquare = true;
        svChanged(colorAt(lastPos));
    }
    pressed = true;
}

// A drag stays with the part where it began: a drag from the ring changes nothing while over the
// square or outside, and goes on once it is back on the ring.
void ColorWheel::mouseMoveEvent(QMouseEvent *event) {
    lastPos = event->pos();
    if (!pressed) {
        return;
    }
    if (ringRegion.contains(lastPos) && inRing) {
        hueChanged(colorAt(lastPos).hue());
    } else if (squareRegion.contains(lastPos) && inSquare) {
        svChanged(colorAt(lastPos));
    }
}

void ColorWheel::mouseReleaseEvent(QMouseEvent *) {
    pressed = false;
    inRing = false;
    inSquare = false;
}

void ColorWheel::hueChanged(int hue) {
    // A grey has hue -1 in Qt. Dropping it here keeps the last real hue, so current stays within 0
    // to 359.
    if (hue < 0 || hue >= 360) {
        return;
    }
    current = QColor::fromHsv(hue, current.hsvSaturation(), current.value(), 255);
    drawSquare(hue);
    // A hidden wheel stores the colour but neither repaints nor emits from here.
    if (isVisible()) {
        repaint();
        Q_EMIT colorChanged(current);
    }
}

void ColorWheel::svChanged(QColor newcolor) {
    if (!newcolor.isValid()) {
        return;
    }
    // The hue comes from current and not from newcolor, which may be a grey without one.
    current = QColor::fromHsv(current.hue(), newcolor.hsvSaturation(), newcolor.value(), 255);
    if (isVisible()) {
        repaint();
        Q_EMIT colorChanged(current);
    }
}

// Hue and the other two components are applied separately, so a mid grey set on a red wheel keeps
// hue 0 and becomes saturation 0, value 128. On a visible wheel both helpers emit as well, so one
// call can send colorChanged up to three times; a caller that wants none blocks the signals.
void ColorWheel::setColor(QColor color) {
    if (color == current) {
        return;
    }
    if (color.hue() != current.hue()) {
        hueChanged(color.hue());
    }
    if (color.hsvSaturation() != current.hsvSaturation() || color.value() != current.value()) {
        svChanged(color);
    }
    update();
    Q_EMIT colorChanged(color);
}
