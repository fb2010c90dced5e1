/*
 * Reads a strip over the full width and the top h / 5 rows, rounded down, so a 1080-row frame
 * gives 216 rows.
 */
#include "TopHalfScreen.h"

TopHalfScreen::TopHalfScreen(EffectWorkerOptions options, QObject *parent)
    : AbsScreenSync(std::move(options), parent) {}

QRect TopHalfScreen::sampledRegion(QSize frame) const {
    const int w = frame.width();
    const int h = frame.height();
    return QRect(0, 0, w, h / 5);
}

void TopHalfScreen::processFrame(const QImage &frame, ColorFrame &colors) {
    sampleStrip(frame, sampledRegion(frame.size()), Qt::Horizontal, false, colors);
}
