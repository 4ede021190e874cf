#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <unordered_map>

namespace qelm::rpc {

// A token bucket per address: each address may make `burst` calls at once, refilled at
// `perSecond` calls a second. The caller passes the time, so tests drive it by hand.
// Full buckets are forgotten once many addresses are known, so memory stays bounded by the
// addresses that called within the last burst / perSecond seconds. Safe for any thread.
class RateLimiter {
public:
    using Time = std::chrono::steady_clock::time_point;

    RateLimiter(double perSecond, unsigned burst);

    // Takes one call from the bucket of `address`; false when it is empty (the call is
    // refused and costs nothing). Always true when the rate is 0.
    bool admit(const std::string& address, Time now);

    std::size_t addressesKnown() const;

private:
    struct Bucket {
        double tokens;
        Time updated;
    };
    double refilled(const Bucket& bucket, Time now) const;
    void forgetFullBuckets(Time now);

    const double m_perSecond;
    const double m_burst;
    mutable std::mutex m_mutex;
    std::unordered_map<std::string, Bucket> m_buckets;
    // When the map grows past this, full buckets are dropped and the bound doubled.
    std::size_t m_pruneAt;
};

} // namespace qelm::rpc
