#pragma once

#include "AudioEndpoint.h"
#include "SoundChannel.h"
#include "libglimora_export.h"

#include <QString>
#include <QVector>

#include <cstdint>

struct SwrContext;

// The analysis of one block of 2048 frames, shared by both audio paths of the library: the
// block is converted to stereo planar float at its own rate, each channel is weighted with a
// Hann window and transformed with a 2048-point real FFT, and the bins of a band become two
// SoundChannel records, left first. Everything is allocated once, when the input format is set;
// analysing a block allocates only the result.
class LIBGLIMORA_EXPORT BandSpectrum {
public:
    static constexpr int kBlockFrames = 2048;
    static constexpr int kBins = kBlockFrames / 2 + 1;

    // logPrefix starts every log line ("" or "[Class]: ").
    explicit BandSpectrum(QString logPrefix = QString());
    ~BandSpectrum();
    BandSpectrum(const BandSpectrum &) = delete;
    BandSpectrum &operator=(const BandSpectrum &) = delete;

    // Makes the converter for blocks of this packed format. False (logged) when it cannot be
    // made; no block is analysed until a format is accepted.
    bool setInputFormat(const AudioStreamFormat &format);
    const AudioStreamFormat &inputFormat() const { return m_format; }
    // Bytes of one block in the input format.
    int blockBytes() const;

    // The band as bins lowBin..highBin-1. The high bin is clamped to the last bin and the low
    // bin to the high one, so an out-of-range band gives fewer bins, never a read past the end.
    void setBand(int lowBin, int highBin);
    int lowBin() const { return m_lowBin; }
    int highBin() const { return m_highBin; }
    // ⌊frequency / rate · scale⌋, the bin of a band edge; 0 for a rate of 0.
    static int edgeBin(int frequency, int rate, int scale);

    // Analyses one block of kBlockFrames frames in the input format. Magnitudes are divided by
    // divisor. False (logged) when the block could not be converted; result is then unchanged.
    bool analyse(const uint8_t *block, double divisor, QVector<SoundChannel> &result);

    // The window coefficients: the symmetric Hann window, zero at both ends.
    const QVector<float> &window() const { return m_window; }

private:
    void freeResampler();

    QString m_logPrefix;
    AudioStreamFormat m_format;
    SwrContext *m_resampler = nullptr;
    float *m_planes[2] = {nullptr, nullptr};
    float *m_block = nullptr;
    void *m_bins = nullptr; // fftwf_complex[kBins]
    void *m_plan = nullptr; // fftwf_plan
    QVector<float> m_window;
    int m_lowBin = 0;
    int m_highBin = 0;
};
