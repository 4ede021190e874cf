#pragma once

#include "bench/Stats.h"

#include <cstdint>
#include <map>
#include <string>

namespace qelm::bench {

// Simulated PCs polling checkMessage on 127.0.0.1, each with its own MAC address and host
// name, each poll on a new connection (a PC polls every 30 s; the server drops idle
// connections long before). Latency runs from the poll's scheduled time to the end of the
// answer, so a server that falls behind shows it.
struct LoadPlan {
    std::uint16_t port = 0;
    int pcs = 10000;
    // Fixed rate: each PC polls every `intervalS` seconds, the PCs spread evenly over the
    // interval, for `durationS` seconds. Burst: every PC polls once within `windowMs`.
    bool burst = false;
    double intervalS = 30;
    double durationS = 60;
    double windowMs = 100;
    // The last time the PCs have seen (day count).
    double since = 0;
    // A poll not answered by then counts as an error.
    double timeoutS = 10;
};

struct LoadResult {
    LatencySummary latency; // of the polls answered with status 200
    std::size_t scheduled = 0;
    std::size_t errors = 0;
    std::map<std::string, std::size_t> errorKinds;
    double seconds = 0;
};

LoadResult runLoad(const LoadPlan& plan);

} // namespace qelm::bench
