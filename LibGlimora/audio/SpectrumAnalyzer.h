#pragma once

#include "BandSpectrum.h"
#include "SoundChannel.h"
#include "libglimora_export.h"

#include <QByteArray>
#include <QVector>

extern "C" {
#include <libavutil/samplefmt.h>
}

// Turns a stream of packed samples into band spectra, one per 2048 frames, for the band of
// 20 Hz to 16000 Hz.
class LIBGLIMORA_EXPORT SpectrumAnalyzer {
public:
    SpectrumAnalyzer();

    // (Re)makes the converter for the stream's format; false (logged) when it cannot be made.
    // Bytes gathered for a block in another format are dropped.
    bool setInputFormat(AVSampleFormat format, int rate, quint64 channelLayout);
    // The spectra of every block these bytes complete, in order; the rest waits for the next
    // bytes.
    QVector<QVector<SoundChannel>> feed(const char *data, qint64 length);
    // Magnitudes are divided by the volume (0..1), or by 1 when it is 0.
    void setVolume(double v);

private:
    BandSpectrum m_spectrum;
    QByteArray m_cache;
    int m_cacheFill = 0;
    int m_lowFrequency = 20;
    int m_highFrequency = 16000;
    double m_volume = 1.0;
    bool m_ready = false;
};
