#include "platform/log/WarningThrottle.h"

namespace qelm {

WarningThrottle::WarningThrottle(std::chrono::milliseconds interval)
    : m_interval(interval) {
}

std::optional<unsigned> WarningThrottle::pass(Time now) {
    const std::lock_guard lock(m_mutex);
    // A clock that went back counts as time passed: the warning is never held forever.
    if (m_last && now >= *m_last && now - *m_last < m_interval) {
        ++m_held;
        return std::nullopt;
    }
    m_last = now;
    const unsigned held = m_held;
    m_held = 0;
    return held;
}

QString heldBackNote(unsigned held) {
    return held == 0 ? QString() : QStringLiteral("(%1 more since the last warning)").arg(held);
}

} // namespace qelm
