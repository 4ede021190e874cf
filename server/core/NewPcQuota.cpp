#include "server/core/NewPcQuota.h"

#include <algorithm>

namespace qelm {
namespace {

constexpr DateTimeValue kHour = 1.0 / 24;

} // namespace

void NewPcQuota::setPerHour(qint32 perHour) {
    const std::lock_guard lock(m_mutex);
    m_perHour = std::max(0, perHour);
    if (m_perHour == 0)
        m_windows.clear();
}

bool NewPcQuota::admit(const QString& address, DateTimeValue now) {
    if (address.isEmpty())
        return true;
    const std::lock_guard lock(m_mutex);
    if (m_perHour == 0)
        return true;
    pruneEnded(now);
    Window& window = m_windows[address];
    // A window ends an hour after it opened (or at once when the clock went back).
    if (window.count == 0 || now >= window.start + kHour || now < window.start)
        window = Window{now, 0};
    if (window.count >= m_perHour)
        return false;
    ++window.count;
    return true;
}

void NewPcQuota::pruneEnded(DateTimeValue now) {
    if (m_windows.size() < m_pruneAt)
        return;
    m_windows.removeIf([now](auto it) { return now >= it->start + kHour || now < it->start; });
    // Pruned again once the addresses still counted have doubled: a pass per insert at most
    // every so many, however many addresses call.
    m_pruneAt = std::max<qsizetype>(1024, m_windows.size() * 2);
}

} // namespace qelm
