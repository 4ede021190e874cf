#pragma once

#include "bench/Stats.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace qelm::bench {

// Simulated PCs that each hold a waitMessage call on their own kept-alive loopback connection
// (one epoll loop for all, no thread per PC), and posts for all groups while they wait. Each
// PC calls first with an empty cursor (answered at once with the records from `since` and a
// cursor), then holds with the cursor it was given, and after every answer holds again with
// the new one, as the client does. A PC's latency for a post runs from the post's answer to
// the PC's own answer holding the record (0 when the PC had it first).
struct WaitPlan {
    std::uint16_t port = 0;
    int pcs = 10000;
    double since = 0;     // the lastDateTime of every call (day count)
    int waitSeconds = 60; // what each held call asks for
    int posts = 100;      // posted one after another, after the single post
    int serverPid = 0;    // read for memory, threads and CPU time; 0: not read
    double quietS = 1;    // once all hold, no held call may be answered in this time
    double idleS = 5;     // the server's CPU time is read over this time, nobody posting
    // A record not given to a PC this long after its post's answer is an error.
    double deadlineS = 10;
};

struct WaitResult {
    int pcs = 0;
    std::size_t held = 0;       // PCs holding a call once all were started
    std::size_t registered = 0; // simulated PCs in the server's list of active PCs then
    std::size_t early = 0;      // held calls answered before any post
    double armS = 0;            // from the first connection to the last call held
    double heldPeakMiB = 0;     // the server's peak memory once all hold
    int serverThreads = 0;      // the server's threads while all hold
    double idleS = 0, idleCpuMs = 0;

    // One post for all groups.
    double postMs = 0; // its call, sent to answered
    LatencySummary one;
    LatencySummary oneFromSend; // from when the post was sent instead
    std::size_t oneErrors = 0;

    // Posts one after another, each sent once the previous one is answered.
    int posts = 0;
    double postsPerSecond = 0;
    LatencySummary many; // over every PC and every post
    std::size_t manyErrors = 0;
    std::size_t manyAnswers = 0; // answers the PCs got meanwhile (one may hold several posts)
    double deliveredS = 0;       // from the first post sent to the last record given

    double peakMiB = 0; // the server's peak memory at the end
    std::map<std::string, std::size_t> errorKinds;
};

WaitResult runWaitLoad(const WaitPlan& plan);

// The cursor of a waitMessage answer's JSON body ({"result":["cursor=...\r\n..."]}), as it
// stands between the quotes: JSON escapes kept, so it goes back into a request unchanged.
// Nothing when the answer has no cursor line.
std::optional<std::string> answerCursor(std::string_view body);

} // namespace qelm::bench
