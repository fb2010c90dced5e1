#pragma once

#include "AbsMusicEffect.h"
#include "ControlOptions.h"
#include "EffectWorkerOptions.h"

#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QVector>

namespace MusicTest {

// The bins of one channel, every 25 Hz up to 20 kHz, all at the floor decibel but for the
// bands given as (from Hz, to Hz, decibel).
struct Band {
    double from;
    double to;
    float decibel;
};
SoundChannel channel(const QList<Band> &loud = {}, float floor = -20.0f);
QVector<SoundChannel> block(const QList<Band> &left, const QList<Band> &right);

EffectWorkerOptions record(const QString &id);

// A controller of the given lines whose stored audio source names no device, so the worker
// stays unbound and only the test feeds it.
ControlOptions unboundController(const QString &effectId, const QString &id,
                                 const QVector<uint32_t> &lines, uint32_t installDirection = 0,
                                 const QString &model = QString());

// A loaded mode-1 worker of a controller of ten LEDs, one bar over the whole strip for every band
// its device plays, whose stored source is the given device (none: not stored).
IEffectWorkerPtr meterOn(const QString &controller, const QString &source);

// Keeps what a worker emits while it exists; frames that come later (queued blocks still on
// their way) are not recorded.
class FrameRecorder {
public:
    explicit FrameRecorder(IEffectWorker *worker);
    QObject context;
    QList<QVector<GM_RGB>> flat;
    QList<QVector<QVector<GM_RGB>>> lines;
    QVector<GM_RGB> last() const { return flat.isEmpty() ? QVector<GM_RGB>() : flat.last(); }
};

// Indices of the LEDs that are not black.
QList<int> litLeds(const QVector<GM_RGB> &frame);
GM_RGB rgb(int r, int g, int b);

} // namespace MusicTest
