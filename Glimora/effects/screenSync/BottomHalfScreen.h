#pragma once

#include "AbsScreenSync.h"

// Follows the bottom edge, left to right: a strip of a fifth of the frame along the edge, one pixel
// per LED.
class BottomHalfScreen : public AbsScreenSync {
    Q_OBJECT
public:
    Q_INVOKABLE explicit BottomHalfScreen(EffectWorkerOptions options, QObject *parent = nullptr);

protected:
    void processFrame(const QImage &frame, ColorFrame &colors) override;
    QRect sampledRegion(QSize frame) const override;
};
