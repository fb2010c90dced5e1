#pragma once

#include "AbsScreenSync.h"

// Follows the right edge, LED 0 at the top: a strip of a fifth of the frame along the edge, one
// pixel per LED.
class RightHalfScreen : public AbsScreenSync {
    Q_OBJECT
public:
    Q_INVOKABLE explicit RightHalfScreen(EffectWorkerOptions options, QObject *parent = nullptr);

protected:
    void processFrame(const QImage &frame, ColorFrame &colors) override;
    QRect sampledRegion(QSize frame) const override;
};
