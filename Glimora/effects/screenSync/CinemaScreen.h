#pragma once

#include "FullScreenMode.h"

// The full-screen mode over the central 80 % of the frame, so the black bars of a film above and
// below (or beside) the picture never reach the LEDs. Keeps its own layout under its own id.
class CinemaScreen : public FullScreenMode {
    Q_OBJECT
public:
    Q_INVOKABLE explicit CinemaScreen(EffectWorkerOptions options, QObject *parent = nullptr);

    // The part of a frame of that size the mode samples.
    static QRect cropOf(QSize frame);
    // The size that part is stretched to (120 columns, its shape kept) before the grid.
    static QSize stretchedSize(QSize crop);

protected:
    void processFrame(const QImage &frame, ColorFrame &colors) override;
    QRect sampledRegion(QSize frame) const override { return cropOf(frame); }
};
