/*
 * Doubles the pause with each failure in a row and thins out the log lines. takeLogTurn judges the
 * failure fail has just counted, so it is called after fail, once per failure.
 */
#include "RetryBackoff.h"

#include <algorithm>

RetryBackoff::RetryBackoff(int firstMs, int longestMs, int reminderMs)
    : m_firstMs(firstMs)
    , m_longestMs(longestMs)
    , m_reminderMs(reminderMs) {}

int RetryBackoff::fail() {
    // Adds the pause that came before this failure, so it must run before m_pauseMs is replaced.
    m_sinceLogMs += m_pauseMs;
    m_pauseMs = m_pauseMs == 0 ? m_firstMs : std::min(2 * m_pauseMs, m_longestMs);
    ++m_failures;
    return m_pauseMs;
}

bool RetryBackoff::takeLogTurn(int *untold) {
    if (m_failures == 1) {
        m_untold = 0;
        m_sinceLogMs = 0;
        m_toldLongest = false;
        *untold = 1;
        return true;
    }
    ++m_untold;
    if (m_pauseMs < m_longestMs || (m_toldLongest && m_sinceLogMs < m_reminderMs)) {
        return false;
    }
    m_toldLongest = true;
    *untold = m_untold;
    m_untold = 0;
    m_sinceLogMs = 0;
    return true;
}

void RetryBackoff::reset() {
    m_pauseMs = 0;
    m_sinceLogMs = 0;
    m_toldLongest = false;
    m_failures = 0;
    m_untold = 0;
}
