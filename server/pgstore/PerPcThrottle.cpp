/*
 * Grants one pass per key per interval from a hash of last pass times under one mutex; giveBack
 * forgets a key so that its next take passes.
 */
#include "server/pgstore/PerPcThrottle.h"

namespace qelm {

bool PerPcThrottle::take(const QString& key, DateTimeValue now) {
    const std::lock_guard lock(m_mutex);
    if (now - m_lastPrune >= m_interval) {
        m_written.removeIf([&](const auto& entry) { return now - entry.value() >= m_interval; });
        m_lastPrune = now;
    }
    const auto it = m_written.constFind(key);
    // A stored time later than `now` (a clock set back) does not block the write.
    if (it != m_written.constEnd() && now - *it < m_interval && now >= *it)
        return false;
    m_written.insert(key, now);
    return true;
}

void PerPcThrottle::giveBack(const QString& key) {
    const std::lock_guard lock(m_mutex);
    m_written.remove(key);
}

} // namespace qelm
