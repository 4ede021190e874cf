/*
 * Measures how a server handles many held waitMessage calls and how quickly posts reach them.
 * runWaitLoad starts the WaitingPcs epoll loop, waits until the PCs hold, and watches a quiet
 * phase and, with a pid, an idle phase. It then runs up to three post series through postSeries.
 * Each series posts on a separate thread with runPosts while this thread keeps pumping the PCs'
 * loop. Afterwards it matches each post's answer time with the time every PC was given that
 * record. answerCursor is the parser WaitingPcs uses to take the cursor out of each held answer.
 */
#include "bench/WaitLoad.h"

#include "bench/LoopbackHttp.h"
#include "bench/Poster.h"
#include "bench/WaitingPcs.h"
#include "platform/datetime/DateTime.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <future>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace qelm::bench {
namespace {

// How many of the simulated PCs the server's list of active PCs holds; 0 if the call fails.
std::size_t registeredPcs(std::uint16_t port) {
    // A failed connection gives 0, the same figure as a server listing none of the simulated PCs.
    const int fd = connectLoopback(port);
    if (fd < 0)
        return 0;
    const std::string request = callRequest(port, "getActivePcList", "{\"_parameters\":[]}");
    std::string buffer, body;
    const bool ok =
        send(fd, request.data(), request.size(), MSG_NOSIGNAL) == ssize_t(request.size()) &&
        readAnswer(fd, buffer, &body) == 200;
    close(fd);
    std::size_t count = 0;
    // Every simulated PC's MAC address starts so (pcIdentity).
    constexpr std::string_view kMac = "macAddr=02-00-00-";
    // The loop condition tests ok, so a short send or a non-200 status counts nothing. Otherwise
    // each occurrence anywhere in the body adds one, for example three listed simulated PCs give
    // 3.
    for (std::size_t at = body.find(kMac); ok && at != std::string::npos;
         at = body.find(kMac, at + 1))
        ++count;
    return count;
}

// Posts as `plan` says from another thread while the PCs wait and hold again.
PostResult postWhileWaiting(WaitingPcs& pcs, const PostPlan& plan) {
    // std::launch::async makes runPosts start on its own thread. A deferred future would report
    // deferred, never ready, and run below would spin until its cap.
    std::future<PostResult> posting = std::async(std::launch::async, runPosts, plan);
    // 600 s is only a cap: the zero-timeout check ends the loop between epoll waits, each at most
    // 5 ms, as soon as the posts are done. This thread alone drives pcs.
    pcs.run(monotonicNs() + nanoseconds(600),
            [&] { return posting.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    // get also rethrows anything runPosts threw.
    return posting.get();
}

// Posts `post.count` records for all groups, numbered from `post.firstNumber`, back to back
// (each sent once the previous one is answered) or in rounds (each sent once every PC has
// the previous one), while the PCs wait; then lets every PC hold again.
PostSeries postSeries(WaitingPcs& pcs, const WaitPlan& wait, const PostPlan& post, bool rounds) {
    PostSeries series;
    series.posts = post.count;
    // pcs counters and CPU times accumulate across series, so these baselines turn them into this
    // series' own deltas.
    const std::size_t failuresBefore = pcs.failures();
    const std::size_t answersBefore = pcs.heldAnswers();
    const double cpuBefore = wait.serverPid > 0 ? cpuTimeMs(wait.serverPid) : 0;
    const double ownCpuBefore = cpuTimeMs(getpid());
    // For example, deadlineS 10 gives 10'000'000'000 ns, the budget a record has after its post's
    // answer.
    const std::int64_t deadline = nanoseconds(wait.deadlineS);
    std::vector<std::int64_t> sentNs, answeredNs;
    std::size_t failedPosts = 0;
    // Posts one part, appends its per-post times in post order, then pumps the loop until every PC
    // still served has the part's records.
    const auto postAndDeliver = [&](const PostPlan& part) {
        PostResult r = postWhileWaiting(pcs, part);
        failedPosts += std::size_t(r.errors);
        sentNs.insert(sentNs.end(), r.sentNs.begin(), r.sentNs.end());
        answeredNs.insert(answeredNs.end(), r.answeredNs.begin(), r.answeredNs.end());
        // A post that got no answer left 0, so max falls back to now. Otherwise the deadline runs
        // from the last answer rather than from a slower return of runPosts.
        pcs.run(std::max(monotonicNs(), answeredNs.back()) + deadline,
                [&] { return pcs.allGiven(part.firstNumber, part.count); });
    };
    if (rounds) {
        for (int i = 0; i < post.count; ++i) {
            // For example, count 3 and firstNumber 1 post records 1, 2 and 3, each in its own
            // call.
            PostPlan one = post;
            one.count = 1;
            one.firstNumber = post.firstNumber + i;
            postAndDeliver(one);
        }
    } else {
        postAndDeliver(post);
    }
    // The next series and its baselines then start with every PC that has not dropped out holding
    // again.
    pcs.run(monotonicNs() + deadline, [&] { return pcs.allHolding(); });
    if (wait.serverPid > 0)
        series.serverCpuMs = cpuTimeMs(wait.serverPid) - cpuBefore;
    series.ownCpuMs = cpuTimeMs(getpid()) - ownCpuBefore;
    // One held answer may carry several records, so this can be below posts × PCs.
    series.answers = pcs.heldAnswers() - answersBefore;

    std::vector<std::int64_t> latencies, fromSend, calls;
    latencies.reserve(std::size_t(wait.pcs) * std::size_t(post.count));
    fromSend.reserve(latencies.capacity());
    std::size_t missed = 0;
    std::int64_t lastGiven = 0, lastAnswered = 0;
    // Entry i of sentNs and answeredNs belongs to record firstNumber + i.
    for (int i = 0; i < post.count; ++i) {
        const std::int64_t sent = sentNs[std::size_t(i)], answered = answeredNs[std::size_t(i)];
        if (answered == 0) {
            // An unanswered post makes every PC miss it: 100 PCs add 100.
            missed += std::size_t(wait.pcs);
            continue;
        }
        // Nanoseconds become microseconds.
        calls.push_back((answered - sent) / 1000);
        lastAnswered = std::max(lastAnswered, answered);
        for (int pc = 0; pc < wait.pcs; ++pc) {
            const std::int64_t given = pcs.givenNs(pc, post.firstNumber + i);
            // A record that arrives but more than deadline after the post's answer still counts as
            // missed.
            if (given < 0 || given - answered > deadline) {
                ++missed;
                continue;
            }
            lastGiven = std::max(lastGiven, given);
            // A PC can receive the record before the post's own answer is read; that difference is
            // clamped to 0, while fromSend keeps its unclamped value.
            latencies.push_back(std::max<std::int64_t>(0, given - answered) / 1000);
            fromSend.push_back((given - sent) / 1000);
        }
    }
    if (missed > 0)
        pcs.errorKinds()["record not given in time"] += missed;
    // Late or missing deliveries, PC calls that failed during this series, and post calls that
    // failed.
    series.errors = missed + (pcs.failures() - failuresBefore) + failedPosts;
    series.latency = summarize(std::move(latencies));
    series.fromSend = summarize(std::move(fromSend));
    const std::int64_t firstSent = sentNs.empty() ? 0 : sentNs.front();
    // For example, 100 answered posts between the first send and the last answer 2 s later give
    // 50. The guard skips a zero or negative span.
    if (lastAnswered > firstSent)
        series.perSecond = double(calls.size()) / (double(lastAnswered - firstSent) / 1e9);
    series.call = summarize(std::move(calls));
    // When no record was given, deliveredS stays 0.
    if (lastGiven > firstSent)
        series.deliveredS = double(lastGiven - firstSent) / 1e9;
    return series;
}

} // namespace

// A backslash skips two characters, so an escaped quote does not end the cursor. For example,
// cursor=a\"b followed by \r\n gives a\"b, still escaped.
std::optional<std::string> answerCursor(std::string_view body) {
    constexpr std::string_view kKey = "\"cursor=";
    const std::size_t start = body.find(kKey);
    if (start == std::string_view::npos)
        return std::nullopt;
    // The line ends at an escaped CR LF or with the string.
    std::size_t i = start + kKey.size();
    while (i < body.size() && body[i] != '"') {
        if (body[i] != '\\') {
            ++i;
            continue;
        }
        // substr clamps its length near the end, so this compares safely. It matches the four
        // characters backslash r backslash n.
        if (body.substr(i, 4) == "\\r\\n")
            break;
        i += 2;
    }
    // No closing quote and no CR LF before the body ends, or a last backslash stepping past it,
    // gives nothing.
    if (i >= body.size())
        return std::nullopt;
    return std::string(body.substr(start + kKey.size(), i - start - kKey.size()));
}

WaitResult runWaitLoad(const WaitPlan& plan) {
    raiseDescriptorLimit();
    WaitResult r;
    r.pcs = plan.pcs;
    // Record 0 is the single post, 1..posts the rounds and posts+1..2·posts the burst.
    WaitingPcs pcs(plan, 1 + 2 * plan.posts);

    const std::int64_t start = monotonicNs();
    // Up to 120 s for every PC to hold or fail.
    pcs.run(start + nanoseconds(120), [&] { return pcs.allStarted(); });
    r.armS = double(monotonicNs() - start) / 1e9;
    r.held = pcs.holding();

    // Nobody posts: no held call may be answered, the server should do next to nothing.
    const std::size_t answersBefore = pcs.heldAnswers();
    // The predicate never holds, so the loop runs the whole quietS while still serving the PCs.
    pcs.run(monotonicNs() + nanoseconds(plan.quietS), [] { return false; });
    r.registered = registeredPcs(plan.port);
    // Without a pid, the memory, thread and CPU figures stay 0 and the idle phase is skipped.
    if (plan.serverPid > 0) {
        r.heldPeakMiB = peakMemoryMiB(plan.serverPid);
        r.serverThreads = threadCount(plan.serverPid);
        const double cpuBefore = cpuTimeMs(plan.serverPid);
        const std::int64_t idleStart = monotonicNs();
        pcs.run(idleStart + nanoseconds(plan.idleS), [] { return false; });
        r.idleCpuMs = cpuTimeMs(plan.serverPid) - cpuBefore;
        r.idleS = double(monotonicNs() - idleStart) / 1e9;
    }
    // Counts answers over both the quiet and the idle phase.
    r.early = pcs.heldAnswers() - answersBefore;

    PostPlan post;
    post.port = plan.port;
    // One time text from the current system time serves every post.
    post.dateTime = datetime::format(SystemClock::instance().nowValue()).toStdString();
    post.connections = 1;
    post.groupName = "全グループ";
    post.count = 1;
    post.firstNumber = 0;
    r.one = postSeries(pcs, plan, post, false);
    // With posts 0, rounds and burst keep their zero defaults.
    if (plan.posts > 0) {
        post.count = plan.posts;
        post.firstNumber = 1;
        r.rounds = postSeries(pcs, plan, post, true);
        // Burst numbers follow the rounds' numbers. Reusing a number would make onAnswer see the
        // record as given twice.
        post.firstNumber = 1 + plan.posts;
        r.burst = postSeries(pcs, plan, post, false);
    }
    if (plan.serverPid > 0)
        r.peakMiB = peakMemoryMiB(plan.serverPid);
    // This includes the "record not given in time" counts added by postSeries.
    r.errorKinds = pcs.errorKinds();
    return r;
}

} // namespace qelm::bench
