#pragma once

#include "libglimora_export.h"

#include <QMetaType>
#include <QString>
#include <QVector>

// One frequency bin of a spectrum block.
struct Spectrum {
    // The bin index over 1025 (the number of bins) times the sample rate: the scale in which
    // the music effects' stored band bounds are written, not the bin's true centre frequency.
    float frequency = 0.0f;
    // The bin's magnitude of the unnormalised transform, independent of the sink's volume.
    float magnitude = 0.0f;
    // 20·log10 of the magnitude; negative infinity for a silent bin.
    float decibel = 0.0f;
};

// The spectrum of one channel of a block: the bins of the band in ascending order.
struct SoundChannel {
    QVector<Spectrum> spectrums;
    // The channel-layout bit of the channel: 1 front left, 2 front right.
    quint64 channel = 0;
};

Q_DECLARE_METATYPE(Spectrum)
Q_DECLARE_METATYPE(SoundChannel)

// Registers the names the audio signals travel under ("QVector<SoundChannel>",
// "QVector<Spectrum>", "QVector<QVector<QString>>"), so that queued connections made by their
// signature texts can carry them. Safe to call any number of times from any thread.
LIBGLIMORA_EXPORT void registerAudioMetaTypes();
