/*
 * Samples the centred 80 % of each frame: the crop and the size it would have at 120 columns go to
 * the inherited grid sampling.
 */
#include "CinemaScreen.h"

namespace {
constexpr double kCentralPart = 0.8;
} // namespace

CinemaScreen::CinemaScreen(EffectWorkerOptions options, QObject *parent)
    : FullScreenMode(std::move(options), parent) {}

QRect CinemaScreen::cropOf(QSize frame) {
    const QPoint centre = QRect(QPoint(0, 0), frame).center();
    const int w = int(frame.width() * kCentralPart);
    // A 120 x 67 frame gives a 96 x 53 crop at (11, 7).
    const int h = int(frame.height() * kCentralPart);
    return QRect(centre.x() - w / 2, centre.y() - h / 2, w, h);
}

QSize CinemaScreen::stretchedSize(QSize crop) {
    if (crop.isEmpty()) {
        return QSize();
    }
    // A 96 x 53 crop becomes 120 x 66, rounded from 66.25.
    return QSize(kFrameWidth, qRound(double(crop.height()) * kFrameWidth / crop.width()));
}

void CinemaScreen::processFrame(const QImage &frame, ColorFrame &colors) {
    const QRect crop = cropOf(frame.size());
    sampleGrid(frame, crop, stretchedSize(crop.size()), colors);
}
