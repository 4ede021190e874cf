#pragma once

#include "platform/datetime/DateTime.h"

namespace qelm {

// When the periodic backup is due: every `hours` hours from the start. Kept as a due time
// rather than a timer interval, so long intervals cannot overflow a millisecond count;
// 0 or a negative number of hours means no periodic backup.
class BackupSchedule {
public:
    BackupSchedule(const Clock& clock, qint32 hours);

    bool enabled() const { return m_hours > 0; }
    DateTimeValue nextDue() const { return m_next; }
    // True when the due time has come; the next due time is then one interval later
    // (and never in the past, should the machine have slept through several).
    bool takeDue();

private:
    const Clock& m_clock;
    qint32 m_hours;
    DateTimeValue m_next = 0;
};

} // namespace qelm
