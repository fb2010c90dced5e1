#include "PeakFallOff.h"

#include "Fragment.h"

#include <chrono>
#include <cmath>

namespace {
constexpr double kDefaultSeconds = 0.5;
// Longer fall times than a day make no visible difference and keep the products finite.
constexpr double kMaxSeconds = 86400.0;

qint64 steadyMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

PeakFallOff::Clock gClock = nullptr;
} // namespace

PeakFallOff::PeakFallOff() {
    setDuration(kDefaultSeconds);
}

void PeakFallOff::setClock(Clock clock) {
    gClock = clock;
}

qint64 PeakFallOff::now() {
    return gClock ? gClock() : steadyMs();
}

PeakFallOff &PeakFallOff::setDuration(double seconds) {
    const double s = seconds > 0.0 ? (seconds < kMaxSeconds ? seconds : kMaxSeconds) : 0.0;
    value = 0.0;
    duration = qint64(s * 1000.0);
    lastPeakTime = now();
    return *this;
}

double PeakFallOff::update(double level) {
    return update(level, now());
}

double PeakFallOff::update(double level, qint64 t) {
    level = MusicLevel::clamp(level);
    const double elapsed = double(t - lastPeakTime);
    const double fallTime = double(duration) * value / MusicLevel::kMax;
    // A held peak of 0 (or a zero fall time) has nothing left to fall: 0 over 0 would be
    // undefined, so the new level is taken.
    if (!(fallTime > 0.0) || elapsed > fallTime) {
        value = level;
        lastPeakTime = t;
        return level;
    }
    const double decayed = (1.0 - elapsed / fallTime) * value;
    if (level > decayed) {
        value = level;
        lastPeakTime = t;
        return level;
    }
    return decayed;
}
