#include "TopHalfScreen.h"

TopHalfScreen::TopHalfScreen(EffectWorkerOptions options, QObject *parent)
    : AbsScreenSync(std::move(options), parent) {}

void TopHalfScreen::processFrame(const QImage &frame, ColorFrame &colors) {
    const int w = frame.width();
    const int h = frame.height();
    sampleStrip(frame, QRect(0, 0, w, h / 5), Qt::Horizontal, false, colors);
}
