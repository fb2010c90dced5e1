/*
 * Hands a full-height strip from the right of the frame to sampleStrip, with the flag opposite to
 * LeftHalfScreen's.
 */
#include "RightHalfScreen.h"

RightHalfScreen::RightHalfScreen(EffectWorkerOptions options, QObject *parent)
    : AbsScreenSync(std::move(options), parent) {}

// The strip starts at column 4 * (w / 5).
QRect RightHalfScreen::sampledRegion(QSize frame) const {
    const int w = frame.width();
    const int h = frame.height();
    // A width of 1920 gives 384 columns, 1536 to 1919.
    return QRect(4 * (w / 5), 0, w / 5, h);
}

void RightHalfScreen::processFrame(const QImage &frame, ColorFrame &colors) {
    sampleStrip(frame, sampledRegion(frame.size()), Qt::Vertical, false, colors);
}
