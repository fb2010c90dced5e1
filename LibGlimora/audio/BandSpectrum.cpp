/*
 * Turns one block of packed samples into two lists of spectrum bins with libswresample and FFTW.
 * An accepted setInputFormat must come before analyse, which otherwise refuses the block; setBand
 * picks the bins, and until it is called the band is empty, so both channels come out with no
 * bins. The planes, the FFT input and the FFT output are members reused by every analyse call, so
 * one object must not analyse on two threads at once. Only the planner lock is shared between
 * objects.
 */
#include "BandSpectrum.h"

#include <QDebug>
#include <QMutex>

#include <fftw3.h>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include <cmath>

namespace {
// FFTW's planner is not thread-safe; executing a plan is.
QMutex gPlannerMutex;

constexpr quint64 kStereoMask = AV_CH_FRONT_LEFT | AV_CH_FRONT_RIGHT;

// The mask counts only when it names exactly as many channels as the stream has: mask 0x3 with 2
// channels is used, but 0x3 with 6 channels falls through to the default six-channel layout.
AVChannelLayout inputLayout(const AudioStreamFormat &format) {
    AVChannelLayout layout;
    if (format.channelMask != 0 && av_popcount64(format.channelMask) == format.channels &&
        av_channel_layout_from_mask(&layout, format.channelMask) == 0) {
        return layout;
    }
    // A layout the mask does not describe: the usual one for the channel count.
    av_channel_layout_default(&layout, format.channels);
    return layout;
}
} // namespace

BandSpectrum::BandSpectrum(QString logPrefix)
    : m_logPrefix(std::move(logPrefix))
    , m_window(kBlockFrames) {
    for (int i = 0; i < kBlockFrames; ++i) {
        m_window[i] =
            static_cast<float>(0.5 * (1.0 - std::cos(2.0 * M_PI * i / (kBlockFrames - 1))));
    }
    for (float *&plane : m_planes) {
        plane = fftwf_alloc_real(kBlockFrames);
        std::fill(plane, plane + kBlockFrames, 0.0f);
    }
    m_block = fftwf_alloc_real(kBlockFrames);
    fftwf_complex *bins = fftwf_alloc_complex(kBins);
    m_bins = bins;
    QMutexLocker lock(&gPlannerMutex);
    // The plan is tied to these two arrays: analyse must fill m_block and read m_bins, and neither
    // may be reallocated while the plan lives. FFTW_ESTIMATE chooses a plan without timing trial
    // transforms.
    m_plan = fftwf_plan_dft_r2c_1d(kBlockFrames, m_block, bins, FFTW_ESTIMATE);
}

BandSpectrum::~BandSpectrum() {
    freeResampler();
    {
        // Destroying a plan touches the planner's shared state, so it takes the same lock as
        // making one. The plan goes before the arrays it refers to.
        QMutexLocker lock(&gPlannerMutex);
        fftwf_destroy_plan(static_cast<fftwf_plan>(m_plan));
    }
    fftwf_free(m_bins);
    fftwf_free(m_block);
    for (float *plane : m_planes) {
        fftwf_free(plane);
    }
}

void BandSpectrum::freeResampler() {
    if (m_resampler != nullptr) {
        // swr_free also sets the pointer to null, which is what analyse tests.
        swr_free(&m_resampler);
    }
}

bool BandSpectrum::setInputFormat(const AudioStreamFormat &format) {
    // The old converter goes first, so after any failure below there is none. The refused format
    // stays in m_format all the same, and inputFormat and blockBytes then report it.
    freeResampler();
    m_format = format;
    if (format.sampleFormat < 0 || format.sampleRate <= 0 || format.channels <= 0) {
        qCritical().noquote() << m_logPrefix + "Failed to create swrContext";
        return false;
    }
    m_resampler = swr_alloc();
    if (m_resampler == nullptr) {
        qCritical().noquote() << m_logPrefix + "Failed to create swrContext";
        return false;
    }
    AVChannelLayout in = inputLayout(format);
    AVChannelLayout out;
    av_channel_layout_from_mask(&out, kStereoMask);
    // Every option is set before any result is checked, so the two layouts can be released in one
    // place; the converter keeps its own copies. Input and output rates are equal, so 2048 frames
    // in give 2048 frames out.
    const struct {
        const char *name;
        int result;
    } options[] = {
        {"in_chlayout", av_opt_set_chlayout(m_resampler, "in_chlayout", &in, 0)},
        {"in_sample_rate", av_opt_set_int(m_resampler, "in_sample_rate", format.sampleRate, 0)},
        {"in_sample_fmt",
         av_opt_set_sample_fmt(m_resampler, "in_sample_fmt",
                               static_cast<AVSampleFormat>(format.sampleFormat), 0)},
        {"out_chlayout", av_opt_set_chlayout(m_resampler, "out_chlayout", &out, 0)},
        {"out_sample_rate", av_opt_set_int(m_resampler, "out_sample_rate", format.sampleRate, 0)},
        {"out_sample_fmt",
         av_opt_set_sample_fmt(m_resampler, "out_sample_fmt", AV_SAMPLE_FMT_FLTP, 0)},
    };
    av_channel_layout_uninit(&in);
    av_channel_layout_uninit(&out);
    for (const auto &option : options) {
        if (option.result < 0) {
            qCritical().noquote() << m_logPrefix + QStringLiteral(
                                                       "Failed to set swrContext %1, errCode: 0x%2")
                                                       .arg(QLatin1String(option.name))
                                                       .arg(QString::number(option.result, 16));
            freeResampler();
            return false;
        }
    }
    const int initResult = swr_init(m_resampler);
    if (initResult < 0) {
        qCritical().noquote() << m_logPrefix + "Failed to init swrContext: 0x" +
                                     QString::number(initResult, 16);
        // A converter that failed to initialise must not remain, since analyse takes any non-null
        // one as ready.
        freeResampler();
        return false;
    }
    return true;
}

int BandSpectrum::blockBytes() const {
    if (m_format.sampleFormat < 0) {
        return 0;
    }
    // For 16-bit stereo this is 2 * 2 * 2048 = 8192 bytes.
    return av_get_bytes_per_sample(static_cast<AVSampleFormat>(m_format.sampleFormat)) *
           m_format.channels * kBlockFrames;
}

void BandSpectrum::setBand(int lowBin, int highBin) {
    // The high bin is settled first because it limits the low one. setBand(10, 5000) gives
    // 10..1025, and setBand(50, 20) gives 20..20, an empty band, so the count in analyse is never
    // negative.
    m_highBin = qBound(0, highBin, kBins);
    m_lowBin = qBound(0, lowBin, m_highBin);
}

int BandSpectrum::edgeBin(int frequency, int rate, int scale) {
    if (rate <= 0) {
        return 0;
    }
    // The cast drops the fraction: 1000 Hz at a rate of 48000 is bin 42 on a scale of 2048 (42.67)
    // and bin 21 on a scale of 1025 (21.35).
    return static_cast<int>(static_cast<double>(frequency) / rate * scale);
}

bool BandSpectrum::analyse(const uint8_t *block, double divisor, QVector<SoundChannel> &result) {
    if (m_resampler == nullptr) {
        return false;
    }
    const uint8_t *in[] = {block};
    // Planar output takes one pointer per channel, while the packed input has a single pointer for
    // all channels.
    auto *out = reinterpret_cast<uint8_t **>(m_planes);
    const int converted = swr_convert(m_resampler, out, kBlockFrames, in, kBlockFrames);
    if (converted < 0) {
        qCritical().noquote() << m_logPrefix + "Failed to resample the input data, errCode:"
                              << converted;
        return false;
    }
    // A divisor of 0 means no scaling.
    if (divisor == 0.0) {
        divisor = 1.0;
    }
    const int count = m_highBin - m_lowBin;
    const float rate = static_cast<float>(m_format.sampleRate);
    auto plan = static_cast<fftwf_plan>(m_plan);
    const auto *bins = static_cast<const fftwf_complex *>(m_bins);

    result.resize(2);
    for (int c = 0; c < 2; ++c) {
        const float *plane = m_planes[c];
        for (int n = 0; n < kBlockFrames; ++n) {
            // Both channels pass through the same input and output arrays, so the bins of the left
            // one are copied out below before the right one is transformed.
            m_block[n] = m_window[n] * plane[n];
        }
        fftwf_execute(plan);

        SoundChannel &channel = result[c];
        channel.channel = c == 0 ? AV_CH_FRONT_LEFT : AV_CH_FRONT_RIGHT;
        channel.spectrums.resize(count);
        Spectrum *out = channel.spectrums.data();
        for (int j = 0; j < count; ++j) {
            const int k = m_lowBin + j;
            const double re = bins[k][0];
            const double im = bins[k][1];
            const double magnitude = std::sqrt(re * re + im * im) / divisor;
            out[j].magnitude = static_cast<float>(magnitude);
            // A magnitude of 1 is 0 dB, and 0.1 is -20 dB.
            out[j].decibel = static_cast<float>(20.0 * std::log10(magnitude));
            // Labelled over the bin count, not the transform length: the music effects' stored
            // band bounds are written in this scale.
            out[j].frequency = static_cast<float>(k) / kBins * rate;
        }
    }
    return true;
}
