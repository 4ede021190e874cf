#pragma once

#include "platform/datetime/DateTime.h"

#include <QHash>
#include <QString>
#include <mutex>

namespace qelm {

// Lets one write per PC through per interval: what a server writes to the database for a
// poll (the register of active PCs, the roster's last contact) goes at most once a minute
// per PC, not with every poll. Memory: the PCs written within the last interval. Thread-safe.
class PerPcThrottle {
public:
    explicit PerPcThrottle(DateTimeValue interval)
        : m_interval(interval) {}

    // Whether a write for `key` at `now` is due; if so it counts as written from now on.
    bool take(const QString& key, DateTimeValue now);
    // The write taken for `key` failed: the next poll tries again.
    void giveBack(const QString& key);

private:
    const DateTimeValue m_interval;
    std::mutex m_mutex;
    QHash<QString, DateTimeValue> m_written;
    DateTimeValue m_lastPrune = 0;
};

} // namespace qelm
