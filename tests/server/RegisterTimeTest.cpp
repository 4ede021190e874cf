#include "platform/datetime/DateTime.h"
#include "server/core/ActivePcRegister.h"

#include <gtest/gtest.h>
#include <random>

using namespace qelm;

// The register keeps a poll's time as its date-time text would read back; computing it
// directly must give exactly that value, also where milliseconds round into the next second
// or day and for days before the epoch.
TEST(RegisterTime, EqualsTheDateTimeTextReadBack) {
    const double ms = 1.0 / datetime::kMsecsPerDay;
    std::vector<DateTimeValue> values = {
        46000.0,
        46000.5,
        46000.5 + 999.4 * ms,
        46000.5 + 999.6 * ms,
        46000.0 - 0.4 * ms,
        46000.0 - 0.6 * ms,
        46000.999999999,
        0.25,
        -0.25,
        -1.5,
        -700.75 + 0.6 * ms,
        2.0 - 1e-12,
    };
    std::mt19937_64 random(8);
    std::uniform_real_distribution<double> days(-1000.0, 80000.0);
    for (int i = 0; i < 2000; ++i)
        values.push_back(days(random));
    for (const DateTimeValue v : values) {
        const DateTimeValue expected = datetime::parse(datetime::format(v));
        EXPECT_EQ(ActivePcRegister::entryTime(v), expected)
            << std::setprecision(17) << v << " " << datetime::format(v).toStdString();
    }
}
