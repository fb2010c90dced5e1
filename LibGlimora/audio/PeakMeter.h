#pragma once

#include "AudioEndpoint.h"
#include "libglimora_export.h"

#include <QString>
#include <QVector>

#include <cstddef>
#include <cstdint>

// The peak level of every channel of a packed sample stream since it was last read, for a
// sound server that offers no meter of its own.
class LIBGLIMORA_EXPORT PeakMeter {
public:
    // The text of ten times the natural logarithm never goes below this floor: silence reads
    // as the floor, not as negative infinity, so every reader can parse it as a number.
    static constexpr float kLogFloor = -200.0f;

    explicit PeakMeter(const AudioStreamFormat &format);

    // Meters whole frames of the packed samples.
    void take(const uint8_t *data, std::size_t bytes);
    // Per channel: the peak (0..1) and ten times its natural logarithm, three decimals each;
    // then starts the next period at 0.
    QVector<QVector<QString>> takeTexts();

    // The two texts of one peak value.
    static QVector<QString> peakTexts(float peak);

private:
    AudioStreamFormat m_format;
    int m_sampleBytes;
    QVector<float> m_peaks;
};
