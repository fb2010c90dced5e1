#pragma once

#include "libglimora_export.h"

#include <QtGlobal>

// The pause before asking the sound server again after failures in a row: short after the
// first, so that a refusal of a moment costs little, doubled at every further one up to the
// longest, so that a server that keeps refusing is not pressed. It also says which failures are
// worth a log line: the first of a run, the first at the longest pause (the failures go on), then
// one at the longest pause once the pauses since the last line add up to the reminder time (0:
// every one at the longest pause), so that a server that refuses for good writes a line per
// reminder time, not one per try. One thread at a time.
class LIBGLIMORA_EXPORT RetryBackoff {
public:
    RetryBackoff(int firstMs, int longestMs, int reminderMs);

    // Counts one more failure in a row; the pause before the next try.
    int fail();
    // Failures in a row so far; 0 once the run has ended.
    int failures() const { return m_failures; }
    // The pause after the last failure; 0 before any.
    int pauseMs() const { return m_pauseMs; }
    // Whether the failure just counted gets a log line. For the lines after the first: how many
    // failures it tells of (those since the last line, this one included).
    bool takeLogTurn(int *untold);
    // Ends the run: the next failure is the first of a new one.
    void reset();

private:
    int m_firstMs;
    int m_longestMs;
    int m_reminderMs;
    int m_pauseMs = 0;
    qint64 m_sinceLogMs = 0; // the pauses before the failures since the last log line
    int m_failures = 0;
    int m_untold = 0;
    bool m_toldLongest = false; // the run's first failure at the longest pause was told
};
