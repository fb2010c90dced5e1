#include "RightHalfScreen.h"

RightHalfScreen::RightHalfScreen(EffectWorkerOptions options, QObject *parent)
    : AbsScreenSync(std::move(options), parent) {}

void RightHalfScreen::processFrame(const QImage &frame, ColorFrame &colors) {
    const int w = frame.width();
    const int h = frame.height();
    // The strip starts at column 4 * (w / 5).
    sampleStrip(frame, QRect(4 * (w / 5), 0, w / 5, h), Qt::Vertical, false, colors);
}
