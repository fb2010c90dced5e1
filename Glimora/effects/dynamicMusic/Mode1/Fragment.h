#pragma once

#include <QJsonObject>
#include <QList>
#include <QMetaType>

// One named LED range of the fragment meters: a bar over the LEDs beginIndex .. endIndex - 1
// that shows the loudness of one frequency band of one or both stereo channels.
struct Fragment {
    int beginIndex = 0;
    int endIndex = 0; // one past the last LED
    double dbEnhance = 0.0;
    double mulEnhance = 1.0;
    double minFrequency = 0.0;
    double maxFrequency = 0.0;
    int soundChannel = 0; // 1 left, 2 right, anything else the louder of both
    int dir = 0;          // 0 grows from the first LED, 1 from the last, anything else is dark
    QList<double> levels; // the last levels, for smoothing; never stored

    static constexpr int kHistory = 10;

    // Reads the stored form; missing or mistyped keys take their defaults, and every number is
    // brought into a range where the level computation stays finite.
    static Fragment fromJson(const QJsonObject &object);
    QJsonObject toJson() const;

    int ledCount() const { return endIndex - beginIndex; }
};

Q_DECLARE_METATYPE(Fragment)

namespace MusicLevel {

constexpr double kMax = 80.0;

// A level in 0..80; NaN and -infinity (silence, an empty band) are 0.
inline double clamp(double level) {
    return level > 0.0 ? (level < kMax ? level : kMax) : 0.0;
}

// Appends the level to the fragment's history (at most ten values) and returns the larger of
// the level and the history's mean: a rising level passes at once, a falling one is held up.
double smooth(QList<double> &history, double level);

} // namespace MusicLevel
