/*
 * Paints a screen outline and the latest colours as dots around it. The constructor keeps the
 * split of the LEDs into lines, showFrame stores a frame and asks for a repaint, and paintEvent
 * works out all positions anew, so resizing needs no extra code. The split counts only if it adds
 * up to the frame's LED count.
 */
#include "StripView.h"

#include <QLineF>
#include <QPainter>

StripView::StripView(QVector<int> lines, QWidget *parent)
    : QWidget(parent)
    , m_lines(std::move(lines)) {
    resize(640, 420);
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, QColor(30, 32, 38));
    setPalette(palette);
}

void StripView::showFrame(const QVector<QColor> &leds) {
    m_leds = leds;
    update();
}

void StripView::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF ring = QRectF(rect()).adjusted(30, 30, -30, -30);
    const QRectF screen = ring.adjusted(18, 18, -18, -18);
    p.setPen(QPen(QColor(90, 94, 104), 3));
    p.setBrush(QColor(12, 13, 16));
    p.drawRoundedRect(screen, 6, 6);

    const QLineF edges[] = {{ring.bottomLeft(), ring.topLeft()},
                            {ring.topLeft(), ring.topRight()},
                            {ring.topRight(), ring.bottomRight()},
                            {ring.bottomRight(), ring.bottomLeft()}};
    const int total = m_leds.size();
    QVector<int> lines = m_lines;
    int sum = 0;
    for (int n : lines) {
        sum += n;
    }
    if (lines.isEmpty() || sum != total) {
        // No known split: spread the LEDs over the four edges by their lengths.
        const double perimeter = 2 * (ring.width() + ring.height());
        lines.clear();
        int given = 0;
        for (int e = 0; e < 4; ++e) {
            // The last edge takes the remainder, so rounding cannot lose or add an LED. At the
            // starting size 100 LEDs give 19, 31, 19 and 31.
            const int n = e == 3 ? total - given : int(total * edges[e].length() / perimeter + 0.5);
            lines.append(n);
            given += n;
        }
    }

    // Dots shrink as LEDs increase: radius 5 for 100, and 2 from 400 upwards.
    const double radius = std::clamp(6.0 - total / 100.0, 2.0, 6.0);
    p.setPen(Qt::NoPen);
    int index = 0;
    for (int l = 0; l < lines.size() && index < total; ++l) {
        const QLineF edge = edges[l % 4];
        const int n = lines.at(l);
        for (int i = 0; i < n && index < total; ++i, ++index) {
            p.setBrush(m_leds.at(index));
            // The half step centres each dot in its share of the edge, keeping dots of
            // neighbouring edges apart at the corners.
            p.drawEllipse(edge.pointAt((i + 0.5) / n), radius, radius);
        }
    }
}
