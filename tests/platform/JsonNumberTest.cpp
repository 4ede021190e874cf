/*
 * Checks that writeJsonDouble writes exactly the text that nlohmann::json's dump() writes for the
 * same double. writeJsonDouble writes into a caller's buffer and returns the end of what it wrote.
 * The check runs over chosen edge values (signed zero, powers of ten around the switch to exponent
 * form, the extremes and denormals) and then over 100000 random bit patterns.
 */
#include "platform/rpc/JsonNumber.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <limits>
#include <nlohmann/json.hpp>
#include <random>
#include <string>

using qelm::rpc::wire::writeJsonDouble;

namespace {

// The returned pointer marks the end of the text inside the 64-byte buffer, so the string is taken
// from the buffer's start up to it.
std::string written(double value) {
    std::array<char, 64> text{};
    return std::string(text.data(), writeJsonDouble(text.data(), text.data() + text.size(), value));
}

} // namespace

TEST(JsonNumber, IsTheTextTheLibrarysDumpWrites) {
    const double cases[] = {
        0,
        -0.0,
        1,
        -1,
        0.1,
        0.5,
        46369.900295995372,
        100,
        1e14,
        1e15,
        1e16,
        123456789012345678.0,
        1e-4,
        1e-5,
        2.5e-300,
        std::numeric_limits<double>::max(),
        std::numeric_limits<double>::denorm_min(),
        std::numeric_limits<double>::min(),
        0.1 + 0.2,
        2147483647.0,
        -2147483648.0,
    };
    for (const double v : cases)
        EXPECT_EQ(written(v), nlohmann::json(v).dump()) << nlohmann::json(v).dump();

    // Any bit pattern of a finite double.
    std::mt19937_64 random(11);
    for (int i = 0; i < 100000; ++i) {
        const std::uint64_t bits = random();
        double v = 0;
        std::memcpy(&v, &bits, sizeof v);
        if (!std::isfinite(v))
            continue;
        // ASSERT stops at the first mismatch instead of reporting thousands of them.
        ASSERT_EQ(written(v), nlohmann::json(v).dump());
    }
}
