#pragma once

#include "AbsScreenSync.h"

// Follows the top edge, left to right: a strip of a fifth of the frame along the edge, one pixel
// per LED.
class TopHalfScreen : public AbsScreenSync {
    Q_OBJECT
public:
    Q_INVOKABLE explicit TopHalfScreen(EffectWorkerOptions options, QObject *parent = nullptr);

protected:
    void processFrame(const QImage &frame, ColorFrame &colors) override;
    QRect sampledRegion(QSize frame) const override;
};
