#pragma once

#include "bench/LoopbackHttp.h"
#include "bench/Stats.h"
#include "bench/WaitLoad.h"

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <map>
#include <string>
#include <sys/epoll.h>
#include <vector>

namespace qelm::bench {

// Seconds as a span of monotonicNs().
inline std::int64_t nanoseconds(double seconds) {
    return std::int64_t(seconds * 1e9);
}

// The simulated PCs of a WaitPlan and their epoll loop (one for all, no thread per PC):
// each connects, calls once without a cursor, then holds waitMessage calls with the cursor
// of the last answer. Records when each PC is given each "bench message n" (n below
// `records`). A PC whose call fails drops out, or with plan.rejoinS calls again after that
// pause on a new connection, with its cursor, as the client does.
class WaitingPcs {
public:
    WaitingPcs(const WaitPlan& plan, int records);
    WaitingPcs(const WaitingPcs&) = delete;
    WaitingPcs& operator=(const WaitingPcs&) = delete;
    ~WaitingPcs();

    // Runs the loop until `done()` holds or the monotonic time `untilNs` has come. Starts
    // PCs that have not yet started, a few at a time, and those whose pause has passed.
    template <typename Done> void run(std::int64_t untilNs, Done done) {
        std::vector<epoll_event> events(1024);
        for (std::int64_t now = monotonicNs(); now < untilNs && !done(); now = monotonicNs()) {
            startDue(now);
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
    // Every PC holds a call, but those that dropped out.
    bool allHolding() const { return m_holding + m_dropped == std::size_t(m_plan.pcs); }
    std::size_t heldAnswers() const { return m_heldAnswers; }
    // Calls that failed (a PC that called again after a pause counts each failure).
    std::size_t failures() const { return m_failures; }
    // Failed calls after which the PC called again.
    std::size_t rejoins() const { return m_rejoins; }
    std::map<std::string, std::size_t>& errorKinds() { return m_errorKinds; }

    // Every PC still served has been given these records.
    bool allGiven(int first, int count) const;
    // How many PCs still served have been given record `record`.
    std::size_t givenCount(int record) const { return m_givenCount[std::size_t(record)]; }
    std::size_t dropped() const { return m_dropped; }
    // When PC `pc` was given record `record`, -1 if never.
    std::int64_t givenNs(int pc, int record) const {
        return m_givenNs[std::size_t(pc) * std::size_t(m_records) + std::size_t(record)];
    }

private:
    // Asking: the first call, without a cursor, is answered at once. Answered: between an
    // answer and the next call. Resting: after a failure, until it calls again.
    enum class Stage { Connecting, Asking, Holding, Answered, Resting, Dropped };

    struct Pc {
        int fd = -1;
        Stage stage = Stage::Connecting;
        bool started = false;   // has held a call once
        bool hasCursor = false; // after the first answer
        std::string cursor;     // JSON escapes kept
        std::string received;
        std::int64_t sentNs = 0; // while resting: when it calls again
    };

    void startDue(std::int64_t now);
    void fail(int index, const std::string& kind);
    static std::string callAge(const Pc& pc);
    void closePc(Pc& pc);
    void connectPc(int index);
    void sendCall(int index);
    void onEvent(int index);
    void onAnswer(int index, const AnswerFrame& frame, std::int64_t now);
    void failLateCalls();

    const WaitPlan& m_plan;
    const int m_records;
    std::vector<Pc> m_pcs;
    std::vector<std::int64_t> m_givenNs; // [pc * records + record], monotonicNs or -1
    std::vector<std::size_t> m_givenCount;
    std::vector<int> m_resting; // PCs that call again once their pause has passed
    const int m_epoll;
    int m_next = 0;
    int m_starting = 0;
    std::size_t m_holding = 0;
    std::size_t m_dropped = 0;
    std::size_t m_heldAnswers = 0;
    std::size_t m_failures = 0;
    std::size_t m_rejoins = 0;
    std::map<std::string, std::size_t> m_errorKinds;
    std::int64_t m_lastTimeoutScan = 0;
};

} // namespace qelm::bench
