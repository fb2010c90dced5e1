#pragma once

#include "AbsScreenSync.h"

// Follows the left edge, LED 0 at the bottom: a strip of a fifth of the frame along the edge, one
// pixel per LED.
class LeftHalfScreen : public AbsScreenSync {
    Q_OBJECT
public:
    Q_INVOKABLE explicit LeftHalfScreen(EffectWorkerOptions options, QObject *parent = nullptr);

protected:
    void processFrame(const QImage &frame, ColorFrame &colors) override;
    QRect sampledRegion(QSize frame) const override;
};
