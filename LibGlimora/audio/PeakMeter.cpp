/*
 * Keeps the largest absolute sample of each channel between two readings. take raises the peaks
 * from incoming bytes, and takeTexts formats them and sets them back to 0. There is no lock, so
 * calls from different threads must be serialised by the caller.
 */
#include "PeakMeter.h"

extern "C" {
#include <libavutil/samplefmt.h>
}

#include <cmath>
#include <cstring>

namespace {
template <typename T>
T readSample(const uint8_t *p) {
    // Copied rather than cast, since the bytes may not be aligned for T.
    T value;
    std::memcpy(&value, p, sizeof value);
    return value;
}

float sampleLevel(const uint8_t *p, int format) {
    switch (format) {
    case AV_SAMPLE_FMT_U8:
        return std::fabs((static_cast<float>(*p) - 128.0f) / 128.0f);
    case AV_SAMPLE_FMT_S16:
        return std::fabs(readSample<int16_t>(p) / 32768.0f);
    case AV_SAMPLE_FMT_S32:
        // Divided as double, because a float cannot hold every 32-bit value.
        return static_cast<float>(std::fabs(readSample<int32_t>(p) / 2147483648.0));
    case AV_SAMPLE_FMT_FLT:
        return std::fabs(readSample<float>(p));
    case AV_SAMPLE_FMT_DBL:
        return static_cast<float>(std::fabs(readSample<double>(p)));
    default:
        // Formats not listed, planar ones included, meter as silence.
        return 0.0f;
    }
}
} // namespace

PeakMeter::PeakMeter(const AudioStreamFormat &format)
    : m_format(format)
    , m_sampleBytes(
          qMax(0, av_get_bytes_per_sample(static_cast<AVSampleFormat>(format.sampleFormat))))
    , m_peaks(qMax(0, format.channels), 0.0f) {}

void PeakMeter::take(const uint8_t *data, std::size_t bytes) {
    const int channels = m_peaks.size();
    if (m_sampleBytes == 0 || channels == 0) {
        return;
    }
    const std::size_t frameBytes = static_cast<std::size_t>(m_sampleBytes) * channels;
    float *peaks = m_peaks.data();
    // A partial frame at the end is dropped, not carried over to the next call.
    for (std::size_t frame = 0; frame + frameBytes <= bytes; frame += frameBytes) {
        for (int c = 0; c < channels; ++c) {
            const float level =
                sampleLevel(data + frame + c * m_sampleBytes, m_format.sampleFormat);
            // A NaN sample fails this comparison and so never becomes the peak.
            if (level > peaks[c]) {
                peaks[c] = level;
            }
        }
    }
}

QVector<QVector<QString>> PeakMeter::takeTexts() {
    QVector<QVector<QString>> texts;
    texts.reserve(m_peaks.size());
    for (float &peak : m_peaks) {
        texts.append(peakTexts(peak));
        peak = 0.0f;
    }
    return texts;
}

QVector<QString> PeakMeter::peakTexts(float peak) {
    // Integer samples reach one step beyond full scale (-32768): the level stays within 0..1.
    peak = qBound(0.0f, peak, 1.0f);
    // A peak of 1 gives 0 and 0.5 gives -6.931; 0 gives negative infinity, which the next line
    // turns into the floor.
    const float logValue = 10.0f * static_cast<float>(std::log(peak));
    const float shown = std::isfinite(logValue) ? qMax(logValue, kLogFloor) : kLogFloor;
    return {QString::number(peak, 'f', 3), QString::number(shown, 'f', 3)};
}
