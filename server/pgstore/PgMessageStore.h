#pragma once

#include "platform/datetime/DateTime.h"
#include "server/pgstore/PgSession.h"

#include <QString>
#include <optional>
#include <vector>

namespace qelm {

// A record line and its arrival number.
struct StoredRecord {
    qint64 arrival = 0;
    QString line;
    bool operator==(const StoredRecord&) const = default;
};

// One retention run: data records dated before `dataCutOff` move to the backup, backup
// records dated before `backupCutOff` are dropped. Records whose date-time cannot be read
// stay where they are.
struct RetentionRun {
    DateTimeValue now = 0;
    DateTimeValue dataCutOff = 0;
    DateTimeValue backupCutOff = 0;
    // Skipped when a run of any server started at or after this time (so that servers whose
    // timers fire a little apart run it once per interval).
    DateTimeValue skipIfRunSince = 0;
};

struct RetentionResult {
    enum class Outcome {
        Ran,
        Busy,   // another server is running it now
        Recent, // another server ran it since `skipIfRunSince`
    };
    Outcome outcome = Outcome::Ran;
    qint64 moved = 0;   // data records moved to the backup
    qint64 dropped = 0; // backup records dropped
};

// The messages of the PostgreSQL store: the data records with their arrival numbers, the
// backup records, and the retention run, shared by every server on the database.
//
// A record line is kept as the text the data file would give back, that is after a round
// trip through CP932 (a character CP932 cannot hold is "?"), so that files written from the
// database hold the same bytes as the file store's.
//
// Arrival numbers come from one sequence and are given under an advisory lock held to the
// commit, so a reader never sees a number before the smaller ones: a caller that has read up
// to N misses nothing by reading after N next time. Every post and deletion notifies
// pgschema::kArrivalChannel when it commits.
//
// Thread-safe (PgSession). Every call throws StoreUnavailable while the database cannot be
// reached, and PgError when it refuses a statement.
class PgMessageStore {
public:
    // Connects when first used; the schema is created or upgraded on every new connection.
    PgMessageStore(const QString& url, const Clock& clock);

    // The database's identity (pgschema::identity), for cursors.
    QString identity();
    // Stores the record line and returns its arrival number. The same line again (a post
    // retried after its answer was lost) is not stored twice: its first arrival number is
    // returned, also after it moved to the backup. Throws ConversionError,
    // storing nothing, when the line holds a line break or is not a record with a readable
    // date-time.
    qint64 append(const QString& recordLine);
    // The data records that arrived after `arrival`, in arrival order.
    std::vector<StoredRecord> recordsAfter(qint64 arrival);
    // The data records dated from `since` to `now` (both included) of `groupName`, of all
    // groups or of no group; of every group when `groupName` is empty or the all-groups name.
    // Arrival order.
    std::vector<StoredRecord> select(DateTimeValue since, DateTimeValue now,
                                     const QString& groupName);
    // The data records that arrived after `arrivalAfter`, and those that arrived before but
    // are dated after `timeAfter` (they were not due then); either way dated no later than
    // `now` and of the group as in select(). Arrival order.
    std::vector<StoredRecord> arrivals(qint64 arrivalAfter, DateTimeValue timeAfter,
                                       DateTimeValue now, const QString& groupName);
    // The arrival number of the first data record (in arrival order) with exactly this
    // date-time and randam, else of the first such backup record; nullopt when there is none.
    std::optional<qint64> arrivalOf(DateTimeValue dateTime, qint32 randam);
    // What a waiting call is given: arrivals() when `arrivalAfter` is set, else select()
    // from `since`; with the highest arrival number stored, read in the same statement (a
    // cursor standing there passes over nothing the records missed).
    struct WaitRows {
        std::vector<StoredRecord> records;
        qint64 last = 0;
    };
    WaitRows waitRows(std::optional<qint64> arrivalAfter, DateTimeValue timeAfter,
                      DateTimeValue since, DateTimeValue now, const QString& groupName);
    // The highest arrival number stored (as WaitRows::last) and the latest data record time
    // (nullopt without records), read in one statement.
    struct Latest {
        qint64 arrival = 0;
        std::optional<DateTimeValue> time;
    };
    Latest latest();
    // The earliest data record time later than `now`: when the next future-dated record is
    // due.
    std::optional<DateTimeValue> nextDue(DateTimeValue now);
    // The backup records, in arrival order.
    std::vector<StoredRecord> backupRecords();
    // The highest arrival number of a record stored (0 for none): a cursor that stands here
    // misses nothing stored later.
    qint64 lastArrival();
    // Removes the first data record (in arrival order) with exactly this date-time and
    // randam, with its deliveries and acknowledgements (PgRoster). True when one was removed.
    bool remove(DateTimeValue dateTime, qint32 randam);
    // The retention run, by one server at a time (pg_try_advisory_xact_lock): one that finds
    // another running, or one run since `skipIfRunSince`, does nothing. The deliveries and
    // acknowledgements of the backup records it drops go with them.
    RetentionResult runRetention(const RetentionRun& run);
    // Whether the database answers now; never throws.
    bool available() { return m_session.available(); }

private:
    void prepare(pg::PgConnection& connection);

    // Read on every new connection, under the session's lock.
    QString m_identity;
    PgSession m_session;
};

} // namespace qelm
