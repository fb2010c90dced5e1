#include "BottomHalfScreen.h"

BottomHalfScreen::BottomHalfScreen(EffectWorkerOptions options, QObject *parent)
    : AbsScreenSync(std::move(options), parent) {}

// The strip starts at row 4 * (h / 5), so the last h % 5 rows are not sampled.
QRect BottomHalfScreen::sampledRegion(QSize frame) const {
    const int w = frame.width();
    const int h = frame.height();
    return QRect(0, 4 * (h / 5), w, h / 5);
}

void BottomHalfScreen::processFrame(const QImage &frame, ColorFrame &colors) {
    sampleStrip(frame, sampledRegion(frame.size()), Qt::Horizontal, false, colors);
}
