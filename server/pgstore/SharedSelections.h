#pragma once

#include "platform/datetime/DateTime.h"
#include "server/pgstore/PgMessageStore.h"

#include <QString>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <vector>

namespace qelm {

// Wait selections that stand at the same place ask the database once. The PCs one shared
// answer reached carry the same cursor and come back together: after a post, and all at once
// onto the server left after a failover. Each would otherwise be a selection query of its own
// on the server's one message connection, and the HTTP threads would queue behind them.
//
// Rows read at a moment `at` hold at a later `now` while nothing was posted or deleted since
// (the caller's generation of what it knows) and no record is dated after `at` (the latest
// record's time, which the caller knows too): a call that finds such rows, or a query for the
// same place still running, takes them. Thread-safe.
class SharedSelections {
public:
    struct Place {
        std::optional<qint64> arrivalAfter; // the cursor's arrival, or none: by time
        DateTimeValue after = 0;            // the cursor's time, or the time given
        QString group;
        bool operator==(const Place&) const = default;
    };
    using Read = std::function<PgMessageStore::WaitRows()>;

    // The rows at `place` for a call at `now`: shared when they hold (above), else read() (and
    // shared with the calls that come while it runs). `latestTime` is the latest record's
    // time while `generation` holds. Whatever read() throws reaches every call that waited.
    PgMessageStore::WaitRows rows(const Place& place, DateTimeValue now, quint64 generation,
                                  DateTimeValue latestTime, const Read& read);

    // The selection queries run (for tests and measurements).
    quint64 reads() const;

private:
    struct Entry {
        Place place;
        quint64 generation = 0;
        DateTimeValue at = 0;
        quint64 serial = 0; // the read that makes these rows
        std::shared_future<PgMessageStore::WaitRows> rows;
    };
    static constexpr std::size_t kMostEntries = 32;

    mutable std::mutex m_mutex;
    std::vector<Entry> m_entries;
    quint64 m_reads = 0;
};

} // namespace qelm
