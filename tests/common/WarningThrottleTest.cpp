#include "platform/log/WarningThrottle.h"

#include <gtest/gtest.h>

using namespace qelm;
using namespace std::chrono_literals;

TEST(WarningThrottle, LetsTheFirstThroughThenOnePerIntervalWithTheNumberHeldBack) {
    WarningThrottle throttle(60s);
    const WarningThrottle::Time t0{};
    EXPECT_EQ(throttle.pass(t0 + 1h), 0u);
    for (int i = 1; i < 600; ++i)
        ASSERT_EQ(throttle.pass(t0 + 1h + i * 100ms), std::nullopt) << i;
    EXPECT_EQ(throttle.pass(t0 + 1h + 60s), 599u);
    EXPECT_EQ(throttle.pass(t0 + 1h + 61s), std::nullopt);
    // A clock set back does not hold the warning until it catches up again.
    EXPECT_EQ(throttle.pass(t0), 1u);
}
