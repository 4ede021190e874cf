#pragma once

#include <QByteArray>
#include <QString>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

namespace qelm {

// The server's counters for GET /metrics, and their text in the Prometheus exposition format
// (version 0.0.4). Counting is lock-free (relaxed atomics, one cache line per method), so the
// remote methods count on every call without queueing for one another; a scrape reads the
// counters one by one and may see a call counted in one and not yet in another.
// addMethod() belongs to the set-up, before the counters are shared; everything else is
// safe from any thread.
class ServerMetrics {
public:
    // The answers and errors of one remote method.
    struct alignas(64) MethodCounters {
        std::atomic<std::uint64_t> answers{0}; // answered 200
        std::atomic<std::uint64_t> errors{0};  // answered with an error, or refused
        void answered() { answers.fetch_add(1, std::memory_order_relaxed); }
        void failed() { errors.fetch_add(1, std::memory_order_relaxed); }
    };

    // What a scrape reads from the server as it is now.
    struct Gauges {
        std::uint64_t heldCalls = 0; // waitMessage calls held now
        std::uint64_t knownPcs = 0;  // PCs in the roster of known PCs
        std::uint64_t activePcs = 0; // PCs in the register of active PCs
    };

    // Upper bounds of the store-time histogram, in seconds.
    static constexpr std::array<double, 12> kStoreBuckets = {
        0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1.0, 2.5};

    // `startSeconds`: when the process started, in seconds since 1970-01-01 UTC.
    explicit ServerMetrics(double startSeconds);
    ServerMetrics(const ServerMetrics&) = delete;
    ServerMetrics& operator=(const ServerMetrics&) = delete;

    // The counters of the method `name`, made on its first mention; they stay in place as
    // long as this object (callers keep the reference).
    MethodCounters& addMethod(const QString& name);

    // A message was stored.
    void posted() { m_posts.fetch_add(1, std::memory_order_relaxed); }
    // One call of the store took `time`.
    void storeCall(std::chrono::nanoseconds time);

    // The exposition text of every counter and of `gauges`.
    QByteArray exposition(const Gauges& gauges) const;

    static constexpr const char* kContentType = "text/plain; version=0.0.4; charset=utf-8";

private:
    struct Method {
        QString name;
        std::unique_ptr<MethodCounters> counters;
    };

    const double m_startSeconds;
    std::vector<Method> m_methods;
    std::atomic<std::uint64_t> m_posts{0};
    // Calls per bucket (not cumulative); the last one holds those above every bound.
    std::array<std::atomic<std::uint64_t>, kStoreBuckets.size() + 1> m_storeBuckets{};
    std::atomic<std::uint64_t> m_storeNanoseconds{0};
};

} // namespace qelm
