/*
 * Keeps one token bucket per address in a map under one mutex. admit refills the caller's bucket
 * from the time that has passed, then spends one token or refuses the call. When a new address
 * pushes the map past m_pruneAt, every bucket that has refilled to full is dropped and the next
 * bound is set.
 */
#include "platform/rpc/server/RateLimiter.h"

#include <algorithm>

namespace qelm::rpc {
namespace {
constexpr std::size_t kPruneFloor = 1024;
}

RateLimiter::RateLimiter(double perSecond, unsigned burst)
    : m_perSecond(perSecond)
    , m_burst(std::max(1u, burst))
    , m_pruneAt(kPruneFloor) {
}

double RateLimiter::refilled(const Bucket& bucket, Time now) const {
    const double seconds = std::chrono::duration<double>(now - bucket.updated).count();
    // The refill is capped at the burst, and a `now` earlier than the stamp adds nothing. Example:
    // 2 tokens, 0.5 s later at 20 per second, gives 12.
    return std::min(m_burst, bucket.tokens + std::max(0.0, seconds) * m_perSecond);
}

bool RateLimiter::admit(const std::string& address, Time now) {
    if (m_perSecond <= 0)
        return true;
    const std::lock_guard lock(m_mutex);
    auto [it, added] = m_buckets.try_emplace(address, Bucket{m_burst, now});
    Bucket& bucket = it->second;
    bucket.tokens = refilled(bucket, now);
    // A call from another thread with an earlier `now` must not move the stamp back, or the next
    // refill would count the same seconds twice.
    bucket.updated = std::max(bucket.updated, now);
    if (bucket.tokens < 1)
        return false;
    bucket.tokens -= 1;
    if (added && m_buckets.size() > m_pruneAt)
        forgetFullBuckets(now);
    return true;
}

void RateLimiter::forgetFullBuckets(Time now) {
    std::erase_if(m_buckets,
                  [&](const auto& entry) { return refilled(entry.second, now) >= m_burst; });
    m_pruneAt = std::max(kPruneFloor, 2 * m_buckets.size());
}

std::size_t RateLimiter::addressesKnown() const {
    const std::lock_guard lock(m_mutex);
    return m_buckets.size();
}

} // namespace qelm::rpc
