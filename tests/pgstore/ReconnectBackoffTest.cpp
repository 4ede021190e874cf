/*
 * Checks ReconnectBackoff's wait table and its time gate. There is no wait after the first
 * failure; from the second, the wait starts at 1 s and doubles per failure up to a 30 s cap, and a
 * success resets the count. Times given to failed and mayTry are milliseconds.
 */
#include "server/pgstore/ReconnectBackoff.h"

#include <gtest/gtest.h>

namespace qelm {
namespace {

TEST(ReconnectBackoff, WaitsGrowFromNothingToHalfAMinute) {
    const struct {
        int failures;
        qint64 delayMs;
    } cases[] = {{0, 0},      {1, 0},      {2, 1000},   {3, 2000},    {4, 4000},
                 {6, 16'000}, {7, 30'000}, {8, 30'000}, {40, 30'000}, {1000, 30'000}};
    for (const auto& c : cases)
        EXPECT_EQ(ReconnectBackoff::delayMs(c.failures), c.delayMs) << c.failures << " failures";
}

TEST(ReconnectBackoff, AllowsTheNextAttemptOnlyWhenItsTimeHasCome) {
    ReconnectBackoff backoff;
    EXPECT_TRUE(backoff.mayTry(0));
    backoff.failed(10'000); // the first failure: try again at once
    EXPECT_TRUE(backoff.mayTry(10'000));
    backoff.failed(10'000);
    // The second failure, at 10 000 ms, puts the next try at 11 000 ms.
    EXPECT_FALSE(backoff.mayTry(10'999));
    EXPECT_TRUE(backoff.mayTry(11'000));
    backoff.failed(11'000);
    EXPECT_FALSE(backoff.mayTry(12'999));
    EXPECT_TRUE(backoff.mayTry(13'000));
    backoff.succeeded(); // a success starts the count again
    EXPECT_TRUE(backoff.mayTry(0));
    backoff.failed(20'000);
    EXPECT_TRUE(backoff.mayTry(20'000));
}

} // namespace
} // namespace qelm
