#include "RetryBackoff.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// One failure after another: the pause before the next try, and whether the failure gets a log
// line telling of how many.
struct Step {
    int pauseMs;
    bool logged;
    int untold;
};

// One run of failures after another: the pause before each try, and which failures are told.
struct FailureRun {
    const char *name;
    int reminderMs;
    std::vector<Step> steps;
};

TEST(RetryBackoff, ThePauseDoublesToTheLongestAndTheFirstFailureAndThenOnePerReminderAreLogged) {
    const FailureRun runs[] = {
        // Every failure at the longest pause is told, with those since the last line.
        {"no reminder time",
         0,
         {{250, true, 1},
          {500, false, 0},
          {1000, false, 0},
          {2000, false, 0},
          {4000, true, 4},
          {4000, true, 1},
          {4000, true, 1}}},
        // A server that refuses for good: the first failure and the first at the longest pause
        // are told, then one line once the pauses since the last add up to ten seconds (4000,
        // 8000, 12000), not one per try.
        {"a reminder every ten seconds",
         10000,
         {{250, true, 1},
          {500, false, 0},
          {1000, false, 0},
          {2000, false, 0},
          {4000, true, 4},
          {4000, false, 0},
          {4000, false, 0},
          {4000, true, 3},
          {4000, false, 0},
          {4000, false, 0},
          {4000, true, 3},
          {4000, false, 0}}},
    };
    for (const FailureRun &run : runs) {
        SCOPED_TRACE(run.name);
        RetryBackoff backoff(250, 4000, run.reminderMs);
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(round == 0 ? "first run" : "run after a reset");
            int count = 0;
            for (const Step &step : run.steps) {
                ++count;
                SCOPED_TRACE(count);
                EXPECT_EQ(backoff.fail(), step.pauseMs);
                EXPECT_EQ(backoff.failures(), count);
                int untold = 0;
                EXPECT_EQ(backoff.takeLogTurn(&untold), step.logged);
                EXPECT_EQ(untold, step.untold);
            }
            backoff.reset();
            EXPECT_EQ(backoff.failures(), 0);
            EXPECT_EQ(backoff.pauseMs(), 0);
        }
    }
}

} // namespace
