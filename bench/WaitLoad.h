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
    int posts = 100;      // after a single post: this many in rounds, then back to back
    int serverPid = 0;    // read for memory, threads and CPU time; 0: not read
    double quietS = 1;    // once all hold, no held call may be answered in this time
    double idleS = 5;     // the server's CPU time is read over this time, nobody posting
    // A record not given to a PC this long after its post's answer is an error.
    double deadlineS = 10;
    // A PC whose call fails calls again after this many seconds, on a new connection, with
    // its cursor (as the client does); negative: it drops out.
    double rejoinS = -1;
};

// Posts for all groups while the PCs wait, and when the PCs were given them.
struct PostSeries {
    int posts = 0;
    double perSecond = 0;    // from the first post sent to the last one answered
    LatencySummary call;     // the posts' calls, sent to answered
    LatencySummary latency;  // of every PC for every post, from the post's answer
    LatencySummary fromSend; // the same from the post's send
    std::size_t errors = 0;
    std::size_t answers = 0; // answers the PCs got (one may hold several posts)
    double deliveredS = 0;   // from the first post sent to the last record given
    double serverCpuMs = 0;  // the server's CPU time from the first post until all hold again
    double ownCpuMs = 0;     // the same of this process (the PCs and the poster)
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

    PostSeries one;    // one post
    PostSeries rounds; // `posts` posts, each once every PC has the one before
    PostSeries burst;  // `posts` posts, each once the one before is answered

    double peakMiB = 0; // the server's peak memory at the end
    std::map<std::string, std::size_t> errorKinds;
};

WaitResult runWaitLoad(const WaitPlan& plan);

// The cursor of a waitMessage answer's JSON body ({"result":["cursor=...\r\n..."]}), as it
// stands between the quotes: JSON escapes kept, so it goes back into a request unchanged.
// Nothing when the answer has no cursor line.
std::optional<std::string> answerCursor(std::string_view body);

} // namespace qelm::bench
