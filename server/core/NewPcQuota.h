#pragma once

#include "platform/datetime/DateTime.h"

#include <QHash>
#include <QString>
#include <atomic>
#include <mutex>

namespace qelm {

// How many PCs the server has not seen before one address may bring in per hour, so that a
// host making up PCs cannot fill the roster and the register (nor the operation log with
// their connection lines) faster than that. Counted per address in hour-long windows: the
// first new PC of an address opens its window, and the count starts again once it ended.
// Safe for any thread; the caller passes the time, so tests drive it by hand.
class NewPcQuota {
public:
    // New PCs per address and hour; 0 (or less): no limit.
    void setPerHour(qint32 perHour);

    // Whether a new PC calling from `address` at `now` may enter (it is counted then). Always
    // true without a limit or without an address (a call made in-process).
    bool admit(const QString& address, DateTimeValue now);
    // Whether new PCs are counted at all: without a limit, callers need not find out whether
    // a PC is new (a store may have to ask its database for that).
    bool limits() const { return m_perHour.load(std::memory_order_relaxed) > 0; }

private:
    struct Window {
        DateTimeValue start = 0;
        qint32 count = 0;
    };
    // Drops the windows that ended, once the map has grown past m_pruneAt.
    void pruneEnded(DateTimeValue now);

    std::mutex m_mutex;
    std::atomic<qint32> m_perHour = 0;
    QHash<QString, Window> m_windows;
    qsizetype m_pruneAt = 1024;
};

} // namespace qelm
