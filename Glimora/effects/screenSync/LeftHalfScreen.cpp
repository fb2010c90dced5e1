#include "LeftHalfScreen.h"

LeftHalfScreen::LeftHalfScreen(EffectWorkerOptions options, QObject *parent)
    : AbsScreenSync(std::move(options), parent) {}

void LeftHalfScreen::processFrame(const QImage &frame, ColorFrame &colors) {
    const int w = frame.width();
    const int h = frame.height();
    sampleStrip(frame, QRect(0, 0, w / 5, h), Qt::Vertical, true, colors);
}
