#pragma once

#include <QtGlobal>

// Holds the last peak of a level and lets it sink in a straight line, from 80 to 0 in the
// duration, unless a higher level arrives. Time is taken from a monotonic clock, so a change
// of the wall clock neither freezes nor drops the peak.
class PeakFallOff {
public:
    using Clock = qint64 (*)(); // milliseconds on a monotonic scale

    PeakFallOff();

    // Starts over at level 0 with the given fall time.
    PeakFallOff &setDuration(double seconds);
    // Takes a new level (clamped to 0..80) and returns the level to show.
    double update(double level);
    // The same at a time already taken from now(): one clock read serves a whole frame.
    double update(double level, qint64 now);

    double heldValue() const { return value; }
    qint64 durationMs() const { return duration; }

    // The clock of every holder; null restores the steady clock. For tests.
    static void setClock(Clock clock);
    static qint64 now();

private:
    double value = 0.0;
    qint64 lastPeakTime = 0;
    qint64 duration = 0;
};
