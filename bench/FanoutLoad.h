#pragma once

#include "bench/Stats.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace qelm::bench {

// One published message to many held long-poll connections, for Qelm (waitMessage calls,
// a registMessage post) or for nginx with the nchan module (long-poll subscribers of one
// channel, a POST to its publisher location), so that both are measured by the same loop.
// Each connection holds a request; once all hold and a settle time has passed, the message
// is published on a connection of its own, the clock starting just before its first byte.
// A connection's latency ends with the last byte of an answer that holds the round's
// marker; it then asks again at once (with its cursor, or nchan's Last-Modified and Etag).
// The next round is published once all hold again.
// With `otherPorts` (servers of one cluster) the connections hold at `port` and them in turn,
// and the message is published on `port`.
struct FanoutPlan {
    enum class Target { Qelm, Nchan };
    Target target = Target::Qelm;
    std::uint16_t port = 0;
    std::vector<std::uint16_t> otherPorts;
    int pcs = 10000;
    int rounds = 5;
    double settleS = 2;
    double deadlineS = 30;
    int addresses = 16;          // source addresses 127.0.0.1 to 127.0.0.N
    std::vector<int> serverPids; // read for CPU time and memory
    std::string channel = "fanout";
    std::string label = "run"; // part of each round's marker
};

struct FanoutRound {
    std::size_t held = 0;      // connections holding when the message was published
    std::size_t delivered = 0; // of them, answered with the message within the deadline
    std::size_t errors = 0;    // failed or not delivered in time
    std::size_t early = 0;     // answered during the settle time, before the publish
    LatencySummary latency;    // from the publish's first byte
    LatencySummary fromAnswer; // from the publish's answer (0 for an answer before it)
    double publishMs = 0;      // the publish's own answer
    double serverCpuMs = 0;    // the servers' CPU from the publish to the last answer
    double serverFaults = 0; // the servers' minor page faults from the publish until all hold again
    double rssMiB = 0;       // the servers' resident memory with all holding
    double bodyBytes = 0;    // average body of a delivered answer
};

struct FanoutResult {
    double armS = 0;
    std::vector<FanoutRound> rounds;
    LatencySummary all;
    LatencySummary allFromAnswer;
    // Of the connections of each port, `port` first (from the publish's first byte).
    std::vector<LatencySummary> byPort;
    std::size_t errors = 0;
    std::map<std::string, std::size_t> errorKinds;
};

FanoutResult runFanout(const FanoutPlan& plan);

} // namespace qelm::bench
