/*
 * Hands the left fifth of the frame, at full height, to sampleStrip.
 */
#include "LeftHalfScreen.h"

LeftHalfScreen::LeftHalfScreen(EffectWorkerOptions options, QObject *parent)
    : AbsScreenSync(std::move(options), parent) {}

QRect LeftHalfScreen::sampledRegion(QSize frame) const {
    const int w = frame.width();
    const int h = frame.height();
    // Integer division: a width of 1922 gives 384 columns, 0 to 383.
    return QRect(0, 0, w / 5, h);
}

void LeftHalfScreen::processFrame(const QImage &frame, ColorFrame &colors) {
    sampleStrip(frame, sampledRegion(frame.size()), Qt::Vertical, true, colors);
}
