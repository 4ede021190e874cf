#pragma once

#include "bench/Stats.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qelm::bench {

// registMessage calls as fast as the server answers them (or `perSecond` at most, evenly
// spread), on `connections` kept-alive loopback connections, `count` calls in all, each a
// new record dated `dateTime` for `groupName`. Call n (from `firstNumber`) posts the text
// "bench message n" with randam n. A call counts only when answered true. With `otherPorts`
// (servers of one cluster) the connections go to `port` and them in turn.
struct PostPlan {
    std::uint16_t port = 0;
    std::vector<std::uint16_t> otherPorts;
    std::string dateTime;
    int count = 2000;
    int connections = 2;
    std::string groupName = "グループＢ";
    int firstNumber = 0;
    double perSecond = 0; // 0: each call as soon as the one before is answered
    // Called on the posting thread right after each call answered true, with its number.
    std::function<void(int)> onTaken;
};

struct PostResult {
    int posts = 0;
    int errors = 0;
    double perSecond = 0;
    LatencySummary latency;
    // When each call was sent and its answer arrived (monotonicNs), in call order; 0 for a
    // failed call.
    std::vector<std::int64_t> sentNs, answeredNs;
};

PostResult runPosts(const PostPlan& plan);

// The number n of every "bench message n" in `text` (a wait's answer), in order.
std::vector<int> postedNumbers(std::string_view text);

} // namespace qelm::bench
