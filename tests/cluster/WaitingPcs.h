#pragma once

#include <QString>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

namespace qelm::test {

// Simulated PCs, each on a thread of its own, that hold waitMessage calls one after another
// at one port, each call with the cursor of the last answer, as the client does; a failed
// call is made again after a tenth of a second. They keep the randam of every record they
// are given, and how often.
class WaitingPcs {
public:
    WaitingPcs(quint16 port, int count, int waitSeconds = 2);
    ~WaitingPcs();
    WaitingPcs(const WaitingPcs&) = delete;
    WaitingPcs& operator=(const WaitingPcs&) = delete;

    // Until every PC has had an answer, so that it holds a cursor; false after `timeout`.
    bool waitForCursors(std::chrono::milliseconds timeout);
    // Until every PC has been given every randam of `expected`; false after `timeout`.
    bool waitUntilAllHave(const std::set<int>& expected, std::chrono::milliseconds timeout);

    // Randams given to a PC more than once, over all PCs ("pc 3: randam 17 given 2 times").
    std::vector<std::string> repeats() const;
    // For each PC, how many of `expected` it lacks (what a failed wait reports).
    std::vector<int> missing(const std::set<int>& expected) const;
    // When the last PC was first given the randam of `expected` it had last: the moment every
    // PC had all of them. Nothing when a PC lacks one.
    std::optional<std::chrono::steady_clock::time_point>
    allHadAt(const std::set<int>& expected) const;
    // Calls that failed, over all PCs, and the last failure's status and body.
    int failedCalls() const;
    std::string lastFailure() const;

private:
    struct Pc {
        QString cursor;
        bool answered = false;
        std::map<int, int> given;                                        // randam -> times
        std::map<int, std::chrono::steady_clock::time_point> firstGiven; // randam -> when
    };
    void run(std::stop_token stop, int index);
    bool hasAll(const Pc& pc, const std::set<int>& expected) const;

    const quint16 m_port;
    const int m_waitSeconds;
    mutable std::mutex m_mutex;
    std::condition_variable_any m_changed;
    std::vector<Pc> m_pcs;
    int m_failed = 0;
    std::string m_lastFailure;
    std::vector<std::jthread> m_threads; // last: they stop before the rest goes
};

} // namespace qelm::test
