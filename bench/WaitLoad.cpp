#include "bench/WaitLoad.h"

#include "bench/LoopbackHttp.h"
#include "bench/Poster.h"
#include "platform/datetime/DateTime.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <netinet/tcp.h>
#include <stdexcept>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace qelm::bench {
namespace {

// PCs connecting or making their first call at one time: enough to start 10,000 in a few
// seconds without overrunning the server's listen backlog.
constexpr int kStartingAtOnce = 256;
// A connection or a first call not answered in this time fails; a held call gets this much
// on top of its wait.
constexpr std::int64_t kCallTimeoutNs = 10'000'000'000;

std::int64_t nanoseconds(double seconds) {
    return std::int64_t(seconds * 1e9);
}

// Asking: the first call, without a cursor, is answered at once. Answered: between an answer
// and the next call.
enum class Stage { Connecting, Asking, Holding, Answered, Dropped };

struct Pc {
    int fd = -1;
    Stage stage = Stage::Connecting;
    bool started = false;   // has held a call once
    bool hasCursor = false; // after the first answer
    std::string cursor;     // JSON escapes kept
    std::string received;
    std::int64_t sentNs = 0;
};

// The simulated PCs and their epoll loop; records when each PC is given each post.
class WaitingPcs {
public:
    WaitingPcs(const WaitPlan& plan, int records)
        : m_plan(plan)
        , m_records(records)
        , m_pcs(std::size_t(plan.pcs))
        , m_givenNs(std::size_t(plan.pcs) * std::size_t(records), -1)
        , m_givenCount(std::size_t(records), 0)
        , m_epoll(epoll_create1(EPOLL_CLOEXEC)) {
        if (m_epoll < 0)
            throw std::runtime_error("epoll_create1 failed");
    }
    WaitingPcs(const WaitingPcs&) = delete;
    WaitingPcs& operator=(const WaitingPcs&) = delete;
    ~WaitingPcs() {
        for (const Pc& pc : m_pcs) {
            if (pc.fd >= 0)
                close(pc.fd);
        }
        close(m_epoll);
    }

    // Runs the loop until `done()` holds or the monotonic time `untilNs` has come. Starts
    // PCs that have not yet started, a few at a time.
    template <typename Done> void run(std::int64_t untilNs, Done done) {
        std::vector<epoll_event> events(1024);
        for (std::int64_t now = monotonicNs(); now < untilNs && !done(); now = monotonicNs()) {
            while (m_starting < kStartingAtOnce && m_next < m_plan.pcs) {
                ++m_starting;
                connectPc(m_next++);
            }
            const std::int64_t waitNs = std::clamp<std::int64_t>(untilNs - now, 0, 5'000'000);
            const timespec wait = {0, long(waitNs)};
            const int n = epoll_pwait2(m_epoll, events.data(), int(events.size()), &wait, nullptr);
            for (int i = 0; i < n; ++i)
                onEvent(int(events[std::size_t(i)].data.u32));
            if (monotonicNs() - m_lastTimeoutScan > 200'000'000)
                failLateCalls();
        }
    }

    // Every PC has started: it holds a call or has failed.
    bool allStarted() const { return m_next == m_plan.pcs && m_starting == 0; }
    std::size_t holding() const { return m_holding; }
    // Every PC holds a call, but those that failed.
    bool allHolding() const { return m_holding + m_dropped == std::size_t(m_plan.pcs); }
    std::size_t heldAnswers() const { return m_heldAnswers; }
    std::size_t failures() const { return m_failures; }
    std::map<std::string, std::size_t>& errorKinds() { return m_errorKinds; }

    // Every PC that has not failed has been given these records.
    bool allGiven(int first, int count) const {
        for (int r = first; r < first + count; ++r) {
            if (m_givenCount[std::size_t(r)] + m_dropped < std::size_t(m_plan.pcs))
                return false;
        }
        return true;
    }
    // When PC `pc` was given record `record`, -1 if never.
    std::int64_t givenNs(int pc, int record) const {
        return m_givenNs[std::size_t(pc) * std::size_t(m_records) + std::size_t(record)];
    }

private:
    void fail(int index, const std::string& kind) {
        Pc& pc = m_pcs[std::size_t(index)];
        ++m_failures;
        ++m_errorKinds[kind + callAge(pc)];
        // m_givenCount counts the PCs still served.
        for (int r = 0; r < m_records; ++r) {
            if (givenNs(index, r) >= 0)
                --m_givenCount[std::size_t(r)];
        }
        closePc(pc);
        pc.stage = Stage::Dropped;
        ++m_dropped;
        if (!pc.started) {
            pc.started = true;
            --m_starting;
        }
    }

    // How long the PC's call had been under way, coarsely, for the error kinds: a server
    // that drops calls at one age shows it.
    static std::string callAge(const Pc& pc) {
        if (pc.stage != Stage::Asking && pc.stage != Stage::Holding)
            return {};
        const double s = double(monotonicNs() - pc.sentNs) / 1e9;
        return s < 1    ? " (call under 1 s old)"
               : s < 10 ? " (call 1 to 10 s old)"
                        : " (call 10 s old or more)";
    }

    void closePc(Pc& pc) {
        if (pc.stage == Stage::Holding)
            --m_holding;
        if (pc.fd >= 0) {
            epoll_ctl(m_epoll, EPOLL_CTL_DEL, pc.fd, nullptr);
            close(pc.fd);
            pc.fd = -1;
        }
    }

    void connectPc(int index) {
        Pc& pc = m_pcs[std::size_t(index)];
        pc.stage = Stage::Connecting;
        pc.received.clear();
        pc.sentNs = monotonicNs();
        std::string error;
        pc.fd = startConnect(m_epoll, std::uint32_t(index), m_plan.port, 0, error);
        if (pc.fd < 0)
            fail(index, error);
    }

    // Sends the PC's next call: the first one without a cursor, then held ones with it.
    void sendCall(int index) {
        Pc& pc = m_pcs[std::size_t(index)];
        const std::string body = "{\"_parameters\":[" + pollParameters(m_plan.since, index) +
                                 ",\"" + pc.cursor + "\"," + std::to_string(m_plan.waitSeconds) +
                                 "]}";
        const std::string request = callRequest(m_plan.port, "waitMessage", body);
        if (send(pc.fd, request.data(), request.size(), MSG_NOSIGNAL) != ssize_t(request.size())) {
            fail(index, "send");
            return;
        }
        pc.sentNs = monotonicNs();
        if (!pc.hasCursor) {
            pc.stage = Stage::Asking;
            return;
        }
        pc.stage = Stage::Holding;
        ++m_holding;
        if (!pc.started) {
            pc.started = true;
            --m_starting;
        }
    }

    void onEvent(int index) {
        Pc& pc = m_pcs[std::size_t(index)];
        if (pc.stage == Stage::Dropped)
            return;
        if (pc.stage == Stage::Connecting) {
            std::string error;
            if (finishConnect(m_epoll, pc.fd, std::uint32_t(index), error))
                sendCall(index);
            else
                fail(index, error);
            return;
        }
        char buffer[16384];
        bool closed = false;
        // A short read took all there was: the next is left to the (level-triggered) poll
        // rather than asked for and refused, which halves this side's receive calls.
        for (;;) {
            const ssize_t got = recv(pc.fd, buffer, sizeof buffer, 0);
            if (got > 0) {
                pc.received.append(buffer, std::size_t(got));
                if (std::size_t(got) == sizeof buffer)
                    continue;
                break;
            }
            closed = got == 0 || (errno != EAGAIN && errno != EINTR);
            break;
        }
        const std::int64_t now = monotonicNs();
        while (pc.stage == Stage::Asking || pc.stage == Stage::Holding) {
            const std::optional<AnswerFrame> frame = completeAnswer(pc.received);
            if (!frame)
                break;
            onAnswer(index, *frame, now);
        }
        if (closed && (pc.stage == Stage::Asking || pc.stage == Stage::Holding))
            fail(index, "closed before the answer");
    }

    void onAnswer(int index, const AnswerFrame& frame, std::int64_t now) {
        Pc& pc = m_pcs[std::size_t(index)];
        if (frame.status != 200) {
            fail(index, "status " + std::to_string(frame.status));
            return;
        }
        const std::string_view body =
            std::string_view(pc.received).substr(frame.bodyAt, frame.end - frame.bodyAt);
        std::optional<std::string> cursor = answerCursor(body);
        if (!cursor) {
            fail(index, "answer without a cursor");
            return;
        }
        if (pc.stage == Stage::Holding) {
            --m_holding;
            ++m_heldAnswers;
            for (const int record : postedNumbers(body)) {
                if (record < 0 || record >= m_records)
                    continue;
                std::int64_t& given =
                    m_givenNs[std::size_t(index) * std::size_t(m_records) + std::size_t(record)];
                if (given >= 0) {
                    ++m_failures;
                    ++m_errorKinds["record given twice"];
                    continue;
                }
                given = now;
                ++m_givenCount[std::size_t(record)];
            }
        }
        pc.stage = Stage::Answered;
        pc.cursor = std::move(*cursor);
        pc.hasCursor = true;
        pc.received.erase(0, frame.end);
        if (frame.closes) {
            // The server ends the connection: the PC holds its next call on a new one.
            closePc(pc);
            connectPc(index);
            return;
        }
        sendCall(index);
    }

    void failLateCalls() {
        const std::int64_t now = monotonicNs();
        m_lastTimeoutScan = now;
        const std::int64_t held = nanoseconds(m_plan.waitSeconds) + kCallTimeoutNs;
        for (int i = 0; i < m_plan.pcs; ++i) {
            const Pc& pc = m_pcs[std::size_t(i)];
            if (i >= m_next || pc.stage == Stage::Dropped)
                continue;
            if (now - pc.sentNs > (pc.stage == Stage::Holding ? held : kCallTimeoutNs))
                fail(i, "no answer in time");
        }
    }

    const WaitPlan& m_plan;
    const int m_records;
    std::vector<Pc> m_pcs;
    std::vector<std::int64_t> m_givenNs; // [pc * records + record], monotonicNs or -1
    std::vector<std::size_t> m_givenCount;
    const int m_epoll;
    int m_next = 0;
    int m_starting = 0;
    std::size_t m_holding = 0;
    std::size_t m_dropped = 0;
    std::size_t m_heldAnswers = 0;
    std::size_t m_failures = 0;
    std::map<std::string, std::size_t> m_errorKinds;
    std::int64_t m_lastTimeoutScan = 0;
};

// How many of the simulated PCs the server's list of active PCs holds; 0 if the call fails.
std::size_t registeredPcs(std::uint16_t port) {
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
    for (std::size_t at = body.find(kMac); ok && at != std::string::npos;
         at = body.find(kMac, at + 1))
        ++count;
    return count;
}

// Posts as `plan` says from another thread while the PCs wait and hold again.
PostResult postWhileWaiting(WaitingPcs& pcs, const PostPlan& plan) {
    std::future<PostResult> posting = std::async(std::launch::async, runPosts, plan);
    pcs.run(monotonicNs() + nanoseconds(600),
            [&] { return posting.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    return posting.get();
}

// Posts `post.count` records for all groups, numbered from `post.firstNumber`, back to back
// (each sent once the previous one is answered) or in rounds (each sent once every PC has
// the previous one), while the PCs wait; then lets every PC hold again.
PostSeries postSeries(WaitingPcs& pcs, const WaitPlan& wait, const PostPlan& post, bool rounds) {
    PostSeries series;
    series.posts = post.count;
    const std::size_t failuresBefore = pcs.failures();
    const std::size_t answersBefore = pcs.heldAnswers();
    const double cpuBefore = wait.serverPid > 0 ? cpuTimeMs(wait.serverPid) : 0;
    const double ownCpuBefore = cpuTimeMs(getpid());
    const std::int64_t deadline = nanoseconds(wait.deadlineS);
    std::vector<std::int64_t> sentNs, answeredNs;
    std::size_t failedPosts = 0;
    const auto postAndDeliver = [&](const PostPlan& part) {
        PostResult r = postWhileWaiting(pcs, part);
        failedPosts += std::size_t(r.errors);
        sentNs.insert(sentNs.end(), r.sentNs.begin(), r.sentNs.end());
        answeredNs.insert(answeredNs.end(), r.answeredNs.begin(), r.answeredNs.end());
        pcs.run(std::max(monotonicNs(), answeredNs.back()) + deadline,
                [&] { return pcs.allGiven(part.firstNumber, part.count); });
    };
    if (rounds) {
        for (int i = 0; i < post.count; ++i) {
            PostPlan one = post;
            one.count = 1;
            one.firstNumber = post.firstNumber + i;
            postAndDeliver(one);
        }
    } else {
        postAndDeliver(post);
    }
    pcs.run(monotonicNs() + deadline, [&] { return pcs.allHolding(); });
    if (wait.serverPid > 0)
        series.serverCpuMs = cpuTimeMs(wait.serverPid) - cpuBefore;
    series.ownCpuMs = cpuTimeMs(getpid()) - ownCpuBefore;
    series.answers = pcs.heldAnswers() - answersBefore;

    std::vector<std::int64_t> latencies, fromSend, calls;
    latencies.reserve(std::size_t(wait.pcs) * std::size_t(post.count));
    fromSend.reserve(latencies.capacity());
    std::size_t missed = 0;
    std::int64_t lastGiven = 0, lastAnswered = 0;
    for (int i = 0; i < post.count; ++i) {
        const std::int64_t sent = sentNs[std::size_t(i)], answered = answeredNs[std::size_t(i)];
        if (answered == 0) {
            missed += std::size_t(wait.pcs);
            continue;
        }
        calls.push_back((answered - sent) / 1000);
        lastAnswered = std::max(lastAnswered, answered);
        for (int pc = 0; pc < wait.pcs; ++pc) {
            const std::int64_t given = pcs.givenNs(pc, post.firstNumber + i);
            if (given < 0 || given - answered > deadline) {
                ++missed;
                continue;
            }
            lastGiven = std::max(lastGiven, given);
            latencies.push_back(std::max<std::int64_t>(0, given - answered) / 1000);
            fromSend.push_back((given - sent) / 1000);
        }
    }
    if (missed > 0)
        pcs.errorKinds()["record not given in time"] += missed;
    series.errors = missed + (pcs.failures() - failuresBefore) + failedPosts;
    series.latency = summarize(std::move(latencies));
    series.fromSend = summarize(std::move(fromSend));
    const std::int64_t firstSent = sentNs.empty() ? 0 : sentNs.front();
    if (lastAnswered > firstSent)
        series.perSecond = double(calls.size()) / (double(lastAnswered - firstSent) / 1e9);
    series.call = summarize(std::move(calls));
    if (lastGiven > firstSent)
        series.deliveredS = double(lastGiven - firstSent) / 1e9;
    return series;
}

} // namespace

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
        if (body.substr(i, 4) == "\\r\\n")
            break;
        i += 2;
    }
    if (i >= body.size())
        return std::nullopt;
    return std::string(body.substr(start + kKey.size(), i - start - kKey.size()));
}

WaitResult runWaitLoad(const WaitPlan& plan) {
    raiseDescriptorLimit();
    WaitResult r;
    r.pcs = plan.pcs;
    WaitingPcs pcs(plan, 1 + 2 * plan.posts);

    const std::int64_t start = monotonicNs();
    pcs.run(start + nanoseconds(120), [&] { return pcs.allStarted(); });
    r.armS = double(monotonicNs() - start) / 1e9;
    r.held = pcs.holding();

    // Nobody posts: no held call may be answered, the server should do next to nothing.
    const std::size_t answersBefore = pcs.heldAnswers();
    pcs.run(monotonicNs() + nanoseconds(plan.quietS), [] { return false; });
    r.registered = registeredPcs(plan.port);
    if (plan.serverPid > 0) {
        r.heldPeakMiB = peakMemoryMiB(plan.serverPid);
        r.serverThreads = threadCount(plan.serverPid);
        const double cpuBefore = cpuTimeMs(plan.serverPid);
        const std::int64_t idleStart = monotonicNs();
        pcs.run(idleStart + nanoseconds(plan.idleS), [] { return false; });
        r.idleCpuMs = cpuTimeMs(plan.serverPid) - cpuBefore;
        r.idleS = double(monotonicNs() - idleStart) / 1e9;
    }
    r.early = pcs.heldAnswers() - answersBefore;

    PostPlan post;
    post.port = plan.port;
    post.dateTime = datetime::format(SystemClock::instance().nowValue()).toStdString();
    post.connections = 1;
    post.groupName = "全グループ";
    post.count = 1;
    post.firstNumber = 0;
    r.one = postSeries(pcs, plan, post, false);
    if (plan.posts > 0) {
        post.count = plan.posts;
        post.firstNumber = 1;
        r.rounds = postSeries(pcs, plan, post, true);
        post.firstNumber = 1 + plan.posts;
        r.burst = postSeries(pcs, plan, post, false);
    }
    if (plan.serverPid > 0)
        r.peakMiB = peakMemoryMiB(plan.serverPid);
    r.errorKinds = pcs.errorKinds();
    return r;
}

} // namespace qelm::bench
