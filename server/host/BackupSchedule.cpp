/*
 * Keeps the periodic backup's due time in days (12 hours adds 0.5): it is first set one interval
 * after the start, and takeDue moves it forward.
 */
#include "server/host/BackupSchedule.h"

namespace qelm {

namespace {
double hoursToDays(qint32 hours) {
    return hours / 24.0;
}
} // namespace

BackupSchedule::BackupSchedule(const Clock& clock, qint32 hours)
    : m_clock(clock)
    , m_hours(hours) {
    if (enabled())
        m_next = m_clock.nowValue() + hoursToDays(m_hours);
}

bool BackupSchedule::takeDue() {
    if (!enabled())
        return false;
    const DateTimeValue now = m_clock.nowValue();
    if (now < m_next)
        return false;
    // Steps whole intervals, so after sleeping through several, one call returns true once and the
    // due time lands ahead of now.
    while (m_next <= now)
        m_next += hoursToDays(m_hours);
    return true;
}

} // namespace qelm
