#include "BottomHalfScreen.h"

BottomHalfScreen::BottomHalfScreen(EffectWorkerOptions options, QObject *parent)
    : AbsScreenSync(std::move(options), parent) {}

void BottomHalfScreen::processFrame(const QImage &frame, ColorFrame &colors) {
    const int w = frame.width();
    const int h = frame.height();
    // The strip starts at row 4 * (h / 5), so the last h % 5 rows are not sampled.
    sampleStrip(frame, QRect(0, 4 * (h / 5), w, h / 5), Qt::Horizontal, false, colors);
}
