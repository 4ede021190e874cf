#pragma once

#include "bench/Stats.h"

#include <cstdint>
#include <map>
#include <string>

namespace qelm::bench {

// A server of a cluster killed (SIGKILL) while PCs wait through the proxy in front and posts
// go through it at a steady rate: how long the failover takes, apart from the posts still to
// come. The PCs hold waitMessage calls as in WaitPlan, and a PC whose wait fails calls again
// after `rejoinS` with its cursor; the posts are "bench message n" for all groups, n from 1.
// `killPid` is killed right after the answer of the post half-way, while that post is still
// on its way to the PCs.
struct FailoverPlan {
    std::uint16_t port = 0;     // the proxy's front
    std::uint16_t leftPort = 0; // the server that stays up (its /metrics is read)
    int killPid = 0;
    int pcs = 10000;
    int posts = 100;
    double perSecond = 2;
    double rejoinS = 0.25; // the client's first retry after a cut wait
    double deadlineS = 30; // after the last post's answer, for every PC to have every post
};

struct FailoverResult {
    int posts = 0;
    int taken = 0;       // answered true
    int takenBefore = 0; // of them, answered before the kill
    double killS = 0;    // from the first post to the kill
    // Waits that failed, and that were made again, after the kill.
    std::size_t broken = 0, rejoined = 0;
    // Of every PC for every post answered before the kill: from the kill until the PC had it
    // (0 when it had it before). Its max is the failover delay.
    LatencySummary failover;
    // Of every PC for every post answered after the kill: from the post's answer.
    LatencySummary fanout;
    // From the kill until the server left first held a wait of every PC; -1 when it did not
    // within the deadline (read from its /metrics every 20 ms).
    double heldAgainS = -1;
    std::size_t missing = 0; // (PC, post answered true) never given
    std::map<std::string, std::size_t> errorKinds;
};

FailoverResult runFailover(const FailoverPlan& plan);

} // namespace qelm::bench
