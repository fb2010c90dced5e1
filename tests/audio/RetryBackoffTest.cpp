#include "RetryBackoff.h"

#include <gtest/gtest.h>

namespace {

// One failure after another: the pause before the next try, and whether the failure gets a log
// line telling of how many.
struct Step {
    int pauseMs;
    bool logged;
    int untold;
};

TEST(RetryBackoff, ThePauseDoublesToTheLongestAndOnlyTheFirstAndTheLongestAreLogged) {
    RetryBackoff backoff(250, 4000);
    const Step steps[] = {{250, true, 1},  {500, false, 0}, {1000, false, 0}, {2000, false, 0},
                          {4000, true, 4}, {4000, true, 1}, {4000, true, 1}};
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "first run" : "run after a reset");
        int count = 0;
        for (const Step &step : steps) {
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

} // namespace
