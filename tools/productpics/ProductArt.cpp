/*
 * Paints the icon and the larger picture of a controller model from its code and its line lengths.
 * Both start from the same background and share drawBox, which takes its label place from
 * labelArea and its font from labelFont. The layout boxes come from small functions of their own,
 * so the drawing and other callers work with the same rectangles.
 */
#include "ProductArt.h"

#include <QColor>
#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>

#include <algorithm>

namespace ProductArt {

namespace {

// Spreads the hues evenly over the strip, and the max avoids a division by zero when there are no
// LEDs.
QColor ledColour(int index, int total) {
    return QColor::fromHsvF(double(index) / std::max(1, total), 0.85, 1.0);
}

// The screen the strips go around.
const QRectF kScreen(110, 30, 260, 160);

QImage background(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(245, 246, 250));
    return image;
}

// The measures are fractions of the box, so the same drawing serves the small icon and the large
// picture. An empty code leaves the box without a label.
void drawBox(QPainter &p, const QRectF &box, const QString &code) {
    QLinearGradient shade(box.topLeft(), box.bottomLeft());
    shade.setColorAt(0, QColor(70, 74, 82));
    shade.setColorAt(1, QColor(28, 30, 35));
    p.setPen(QPen(QColor(120, 126, 138), box.height() * 0.03));
    p.setBrush(shade);
    p.drawRoundedRect(box, box.height() * 0.18, box.height() * 0.18);

    const double r = box.height() * 0.08;
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(80, 230, 120));
    p.drawEllipse(QPointF(box.left() + box.width() * 0.14, box.center().y()), r, r);
    if (code.isEmpty()) {
        return;
    }
    const QRectF area = labelArea(box);
    p.setFont(labelFont(area, code));
    p.setPen(QColor(235, 238, 245));
    p.drawText(area, Qt::AlignCenter, code);
}

} // namespace

QRectF labelArea(const QRectF &box) {
    // From just right of the status light to the rounded corner's inner edge.
    return QRectF(box.left() + box.width() * 0.24, box.top() + box.height() * 0.15,
                  box.width() * 0.66, box.height() * 0.7);
}

// Tries sizes downwards from 70 % of the area's height and keeps the first that fits. The icon's
// area is 25.2 high, so it starts at 17 pixels. If nothing fits, the last size tried, 2 pixels,
// remains.
QFont labelFont(const QRectF &area, const QString &code) {
    QFont font;
    font.setBold(true);
    for (int pixels = std::max(1, int(area.height() * 0.7)); pixels > 1; --pixels) {
        font.setPixelSize(pixels);
        // Both the drawn pixels and the advance the centring uses must fit.
        const QFontMetricsF metrics(font);
        const qreal width =
            std::max(metrics.boundingRect(code).width(), metrics.horizontalAdvance(code));
        if (width <= area.width() && metrics.height() <= area.height()) {
            break;
        }
    }
    return font;
}

QRectF iconBox() {
    return QRectF(4, 30, 88, 36);
}

QRectF pictureBox() {
    return QRectF(140, 250, 200, 56);
}

// Lies 12 pixels outside the screen on each side, which keeps the dots of radius 5 clear of its
// thick frame.
QRectF ledRing() {
    return kScreen.adjusted(-12, -12, 12, 12);
}

QImage icon(const Model &model) {
    QImage image = background(kIconSize, kIconSize);
    QPainter p(&image);
    p.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
    drawBox(p, iconBox(), model.code);
    // A short strip leaving the box.
    const int leds = 7;
    for (int i = 0; i < leds; ++i) {
        p.setPen(Qt::NoPen);
        p.setBrush(ledColour(i, leds));
        // Seven dots at x = 16 to 82, spaced 11 apart and 8 wide, stay below the box.
        p.drawEllipse(QPointF(16 + i * 11, 80), 4, 4);
    }
    return image;
}

QImage picture(const Model &model) {
    QImage image = background(kPictureWidth, kPictureHeight);
    QPainter p(&image);
    p.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);

    p.setPen(QPen(QColor(40, 42, 48), 8));
    p.setBrush(QColor(22, 24, 30));
    p.drawRoundedRect(kScreen, 6, 6);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(40, 42, 48));
    // The neck and foot are centred on x = 240, the middle of kScreen and of pictureBox; move them
    // together.
    p.drawRect(QRectF(225, 194, 30, 28));
    p.drawRoundedRect(QRectF(190, 220, 100, 10), 4, 4);

    const QRectF ring = ledRing();
    const QLineF edges[] = {{ring.bottomLeft(), ring.topLeft()},
                            {ring.topLeft(), ring.topRight()},
                            {ring.topRight(), ring.bottomRight()},
                            {ring.bottomRight(), ring.bottomLeft()}};
    // The total is needed before drawing, because the hue of each LED depends on its place among
    // all of them.
    int total = 0;
    for (int n : model.lines) {
        total += n;
    }
    int index = 0;
    // A line without LEDs draws nothing and leaves its edge bare. Lines after the fourth have no
    // edge and are not drawn.
    for (int e = 0; e < 4 && e < model.lines.size(); ++e) {
        const int n = model.lines.at(e);
        for (int i = 0; i < n; ++i) {
            // The index runs on across the edges, so the colours continue around the corners
            // instead of starting again.
            p.setBrush(ledColour(index++, total));
            p.drawEllipse(edges[e].pointAt((i + 0.5) / n), 5, 5);
        }
    }

    const QRectF box = pictureBox();
    drawBox(p, box, model.code);
    p.setPen(QPen(QColor(90, 94, 104), 4));
    // The cable leaves the box at mid-height on the right.
    p.drawLine(QPointF(box.right(), box.center().y()), QPointF(440, box.center().y()));
    return image;
}

} // namespace ProductArt
