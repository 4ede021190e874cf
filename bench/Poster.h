#pragma once

#include "bench/Stats.h"

#include <cstdint>
#include <string>

namespace qelm::bench {

// registMessage calls as fast as the server answers them, on `connections` kept-alive
// loopback connections, `count` calls in all, each a new record dated `dateTime`.
struct PostPlan {
    std::uint16_t port = 0;
    std::string dateTime;
    int count = 2000;
    int connections = 2;
};

struct PostResult {
    int posts = 0;
    int errors = 0;
    double perSecond = 0;
    LatencySummary latency;
};

PostResult runPosts(const PostPlan& plan);

} // namespace qelm::bench
