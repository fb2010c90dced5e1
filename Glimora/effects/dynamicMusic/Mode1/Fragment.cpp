/*
 * Converts one LED range between its stored JSON form and memory, and smooths its level from frame
 * to frame. Reading passes each key through a checking helper, so a damaged record still gives
 * usable numbers; writing uses the same keys and leaves the level history out. The smoothing keeps
 * no state of its own: it works on the history the caller passes in.
 */
#include "Fragment.h"

#include <QJsonValue>

#include <cmath>
#include <limits>

namespace {
const QString kBeginIndex = QStringLiteral("beginIndex");
const QString kEndIndex = QStringLiteral("endIndex");
const QString kDbEnhance = QStringLiteral("dbEnhance");
const QString kMulEnhance = QStringLiteral("mulEnhance");
const QString kMinFrequency = QStringLiteral("minFrequency");
const QString kMaxFrequency = QStringLiteral("maxFrequency");
const QString kSoundChannel = QStringLiteral("soundChannel");
const QString kDir = QStringLiteral("dir");

// Levels live in 0..80 dB: an offset beyond twice that range or a factor beyond a hundred
// only saturates the bar, while unbounded values could overflow into infinities.
constexpr double kDbEnhanceLimit = 160.0;
constexpr double kMulEnhanceLimit = 100.0;
constexpr double kFrequencyLimit = 1.0e6;

// A whole number that fits an int; anything else (text, 1.5, 1e30, NaN) is the default.
int integer(const QJsonValue &value, int fallback) {
    // A missing key arrives as an undefined value, which is no double either, so it takes the
    // default here too.
    if (!value.isDouble()) {
        return fallback;
    }
    const double d = value.toDouble();
    // The range has to be checked before the cast, because converting a double that does not fit
    // an int is undefined.
    if (!std::isfinite(d) || std::floor(d) != d || d < double(std::numeric_limits<int>::min()) ||
        d > double(std::numeric_limits<int>::max())) {
        return fallback;
    }
    return int(d);
}

// Unlike integer(), a number out of range is moved to the nearer bound: a dbEnhance of 500 becomes
// 160, while a text becomes the default.
double number(const QJsonValue &value, double fallback, double low, double high) {
    if (!value.isDouble()) {
        return fallback;
    }
    const double d = value.toDouble();
    // NaN compares false with both bounds and would slip through the clamp below.
    if (std::isnan(d)) {
        return fallback;
    }
    return d < low ? low : (d > high ? high : d);
}
} // namespace

Fragment Fragment::fromJson(const QJsonObject &object) {
    Fragment f;
    // Both indices default to 0, so a record without them has no LEDs and is dropped by
    // MusicMode1::loadFragments.
    f.beginIndex = integer(object.value(kBeginIndex), 0);
    f.endIndex = integer(object.value(kEndIndex), 0);
    f.dbEnhance = number(object.value(kDbEnhance), 0.0, -kDbEnhanceLimit, kDbEnhanceLimit);
    f.mulEnhance = number(object.value(kMulEnhance), 1.0, 0.0, kMulEnhanceLimit);
    f.minFrequency = number(object.value(kMinFrequency), 0.0, 0.0, kFrequencyLimit);
    f.maxFrequency = number(object.value(kMaxFrequency), 0.0, 0.0, kFrequencyLimit);
    f.soundChannel = integer(object.value(kSoundChannel), 0);
    f.dir = integer(object.value(kDir), 0);
    return f;
}

QJsonObject Fragment::toJson() const {
    return QJsonObject{{kBeginIndex, beginIndex},     {kEndIndex, endIndex},
                       {kDbEnhance, dbEnhance},       {kMulEnhance, mulEnhance},
                       {kMinFrequency, minFrequency}, {kMaxFrequency, maxFrequency},
                       {kSoundChannel, soundChannel}, {kDir, dir}};
}

namespace MusicLevel {

double smooth(QList<double> &history, double level) {
    // Appending first means the history is never empty when the mean is divided by its size. After
    // ten levels of 80, a level of 0 gives a mean of 72, then 64, and reaches 0 with the tenth
    // silent frame.
    history.append(level);
    while (history.size() > Fragment::kHistory) {
        history.removeFirst();
    }
    double sum = 0.0;
    for (double v : qAsConst(history)) {
        sum += v;
    }
    const double mean = sum / history.size();
    return level > mean ? level : mean;
}

} // namespace MusicLevel
