#include "bench/Failover.h"

#include "bench/LoopbackHttp.h"
#include "bench/Poster.h"
#include "bench/WaitingPcs.h"
#include "platform/datetime/DateTime.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <future>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace qelm::bench {
namespace {

// The waits the server of `port` holds now (its /metrics), -1 when it does not answer.
int heldCalls(std::uint16_t port) {
    const int fd = connectLoopback(port);
    if (fd < 0)
        return -1;
    const std::string request = "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    std::string buffer, body;
    const bool ok =
        send(fd, request.data(), request.size(), MSG_NOSIGNAL) == ssize_t(request.size()) &&
        readAnswer(fd, buffer, &body) == 200;
    close(fd);
    constexpr std::string_view kSample = "\nqelm_held_calls ";
    const std::size_t at = body.find(kSample);
    return ok && at != std::string::npos ? std::atoi(body.c_str() + at + kSample.size()) : -1;
}

// From `fromNs` until the server of `port` holds `pcs` waits, read every 20 ms; -1 when it
// does not before `untilNs` or `stop` is set.
double secondsUntilAllHeld(std::uint16_t port, int pcs, std::int64_t fromNs, std::int64_t untilNs,
                           const std::atomic<bool>& stop) {
    while (!stop && monotonicNs() < untilNs) {
        if (heldCalls(port) >= pcs)
            return double(monotonicNs() - fromNs) / 1e9;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
}

} // namespace

FailoverResult runFailover(const FailoverPlan& plan) {
    raiseDescriptorLimit();
    FailoverResult r;
    r.posts = plan.posts;
    WaitPlan wait;
    wait.port = plan.port;
    wait.pcs = plan.pcs;
    wait.since = SystemClock::instance().nowValue() - datetime::seconds(60);
    wait.rejoinS = plan.rejoinS;
    // A first record, so that the PCs' first calls (without a cursor) are answered at once.
    PostPlan post;
    post.port = plan.port;
    post.dateTime = datetime::format(SystemClock::instance().nowValue()).toStdString();
    post.count = 1;
    post.connections = 1;
    post.groupName = "全グループ";
    runPosts(post);
    WaitingPcs pcs(wait, plan.posts + 1);
    pcs.run(monotonicNs() + nanoseconds(120), [&] { return pcs.allStarted(); });
    pcs.run(monotonicNs() + nanoseconds(plan.deadlineS), [&] { return pcs.allHolding(); });
    const std::size_t failuresBefore = pcs.failures(), rejoinsBefore = pcs.rejoins();

    post.count = plan.posts;
    post.firstNumber = 1;
    post.perSecond = plan.perSecond;
    // Killed right after the answer of the post half-way (or the first one answered true
    // after it), while that post is still on its way to the PCs.
    std::atomic<std::int64_t> killedNs = 0;
    const auto killNow = [&] {
        if (killedNs == 0) {
            ::kill(plan.killPid, SIGKILL);
            killedNs = monotonicNs();
        }
    };
    post.onTaken = [&, half = post.firstNumber + plan.posts / 2 - 1](int n) {
        if (n >= half)
            killNow();
    };
    const std::int64_t firstPostNs = monotonicNs();
    std::future<PostResult> posting = std::async(std::launch::async, runPosts, post);
    const auto postsDone = [&] {
        return posting.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    };
    pcs.run(firstPostNs + nanoseconds(plan.posts / plan.perSecond + 600),
            [&] { return killedNs != 0 || postsDone(); });
    if (killedNs == 0)
        killNow(); // no post after the half-way one was answered true
    const std::int64_t killNs = killedNs;
    r.killS = double(killNs - firstPostNs) / 1e9;
    std::atomic<bool> stop = false;
    std::future<double> heldAgain =
        std::async(std::launch::async, secondsUntilAllHeld, plan.leftPort, plan.pcs, killNs,
                   killNs + nanoseconds(plan.deadlineS), std::cref(stop));
    pcs.run(monotonicNs() + nanoseconds(plan.posts / plan.perSecond + 600), postsDone);
    const PostResult posted = posting.get();

    // The posts answered true, and until every PC still served has each of them.
    std::vector<int> taken;
    for (int i = 0; i < plan.posts; ++i) {
        if (posted.answeredNs[std::size_t(i)] != 0)
            taken.push_back(i);
    }
    const std::size_t served = std::size_t(plan.pcs) - pcs.dropped();
    pcs.run(monotonicNs() + nanoseconds(plan.deadlineS), [&] {
        return std::all_of(taken.begin(), taken.end(),
                           [&](int i) { return pcs.givenCount(post.firstNumber + i) >= served; });
    });
    stop = true;
    r.heldAgainS = heldAgain.get();
    r.broken = pcs.failures() - failuresBefore;
    r.rejoined = pcs.rejoins() - rejoinsBefore;

    std::vector<std::int64_t> failoverUs, fanoutUs;
    for (const int i : taken) {
        const std::int64_t answered = posted.answeredNs[std::size_t(i)];
        const bool before = answered < killNs;
        r.takenBefore += before ? 1 : 0;
        for (int pc = 0; pc < plan.pcs; ++pc) {
            const std::int64_t given = pcs.givenNs(pc, post.firstNumber + i);
            if (given < 0) {
                ++r.missing;
                continue;
            }
            (before ? failoverUs : fanoutUs)
                .push_back(std::max<std::int64_t>(0, given - (before ? killNs : answered)) / 1000);
        }
    }
    r.taken = int(taken.size());
    r.failover = summarize(std::move(failoverUs));
    r.fanout = summarize(std::move(fanoutUs));
    r.errorKinds = pcs.errorKinds();
    if (posted.errors > 0)
        r.errorKinds["post not answered true"] += std::size_t(posted.errors);
    return r;
}

} // namespace qelm::bench
