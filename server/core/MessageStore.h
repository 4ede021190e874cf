#pragma once

#include "platform/datetime/DateTime.h"
#include "platform/text/FileIdentity.h"
#include "server/core/RecordIndex.h"
#include "server/core/WaitCursor.h"

#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <limits>
#include <mutex>
#include <shared_mutex>

namespace qelm {

// The data file: message records appended, listed, selected and deleted. Safe to call from
// several threads. Readers skip lines that are not records, and records whose date-time (or,
// when deleting, randam) cannot be read, leaving them in the file.
//
// Keeps the file parsed in memory (RecordIndex) and checks the file's identity at every call,
// so changes made by hand are seen at the next call; the store's own appends and rewrites
// update the index in place. While a watcher tells of changes (setWatched), the identity is
// looked at once per instant of the clock and after each notice instead. Readers share the index;
// writers of the file take turns, and hold the readers off only while they swap the index.
//
// Writes are durable and all or nothing: an append or a rewrite is synced to disk when the
// call returns, and one that fails leaves the file as it was. Rewrites keep the bytes of the
// lines they do not remove.
//
// Records are numbered as they reach the store (RecordIndex), so that a waiting caller can be
// given what arrived since its cursor, whatever the records' times. The numbers and the data
// file's epoch are kept beside it (ArrivalOrder), so a cursor of an earlier run of the server
// still counts; only a cursor of another data file (or of one whose order file was lost)
// falls back to time selection. The arrival listener runs
// after every change that brought new records, outside the store's locks, on the thread that
// made or found the change, with the records that came (those of this store's appends, and
// those another program added while the store was watching the file; none at the first read
// of a file, whose records were there before).
class MessageStore {
public:
    explicit MessageStore(const Clock& clock);
    MessageStore(const MessageStore&) = delete;
    MessageStore& operator=(const MessageStore&) = delete;

    // Appends the record built from a name=value list, on disk when this returns. The file
    // must exist and be CP932 text. Throws ConversionError when "dateTime" is not date-time
    // text or a field other than the message text holds a line break (it would split the
    // record), IoError when it cannot be written; either way nothing is appended.
    void append(const QString& path, const QStringList& MSG);

    // Every record line in file order; with `reduce`, only those not dated in the future.
    QStringList records(const QString& path, bool reduce);

    // Removes the first record with this time and randam, and blank lines; every other line
    // stays as it is stored. True when a record was removed.
    bool remove(const QString& path, DateTimeValue dateTime, qint32 randam);

    // The first record with exactly this time and randam; nullopt when there is none.
    std::optional<QString> find(const QString& path, DateTimeValue dateTime, qint32 randam);

    // Records at or after `since`, not later than `now`, of `groupName`, of all groups or of
    // no group (every group when `groupName` is empty or the all-groups name).
    QStringList select(const QString& path, DateTimeValue since, DateTimeValue now,
                       const QString& groupName);

    // With a cursor of this run: the records that arrived after it, or that were not due at
    // its time and are now (selectArrived). Without one (none, or another run's): the
    // records from `since`, as select() gives them. Either way dated no later than `now`.
    // `byCursor`, when given, tells which of the two it was (what knows() would say).
    WaitSelection arrivals(const QString& path, const std::optional<WaitCursor>& cursor,
                           DateTimeValue since, DateTimeValue now, const QString& groupName,
                           bool* byCursor = nullptr);
    // Whether arrivals() would go by this cursor (it names this data file's epoch and a
    // number it gave).
    bool knows(const QString& path, const WaitCursor& cursor);
    // Whether the file's identity is the one the store last saw (false also when it has not
    // read it): a change that keeps the identity within one clock tick is not told.
    bool holdsCurrent(const QString& path) const;
    // The earliest record time later than `now`: when the next future-dated record is due.
    std::optional<DateTimeValue> nextDue(const QString& path, DateTimeValue now);
    // From now on a watcher tells of other programs' changes to the file (changeNoticed), or
    // no longer does. While one does, a call looks at the file's identity only when no call
    // found it unchanged in the same instant (the clock's nowValue) or a change was noticed
    // since: another program's change is seen by the first call after the notice, and at
    // the latest by the first call of a later instant when the watcher missed it. Without
    // one, every call looks.
    void setWatched(bool watched) { m_watched.store(watched, std::memory_order_relaxed); }
    // The watcher saw the file change: the next call looks at it.
    void changeNoticed() { m_noticed.store(true); }
    // Called after new records reached the store. Set once, before the store is shared.
    using ArrivalListener = std::function<void(const QStringList& records)>;
    void setArrivalListener(ArrivalListener listener) { m_onArrival = std::move(listener); }

    // The data file's content as it is now (created empty when missing).
    QByteArray content(const QString& path);
    // Replaces the data file's content with what `change` makes of the file as it is now,
    // holding the other writers (appends, deletions) off meanwhile while readers go on; the
    // file is not written when nothing changes. Records kept keep their arrival numbers.
    void rewrite(const QString& path, const std::function<QByteArray(const RecordIndex&)>& change);

private:
    // Runs `read` on an index that matches the file, under a shared lock when it is
    // current, else under the exclusive lock after bringing it in step.
    template <typename Read> auto read(const QString& path, Read read);
    // Under the shared or exclusive lock: the index matches the file as it is now (as far as
    // the rule of setWatched tells).
    bool isCurrent(const QString& path) const;
    // Under the exclusive lock: brings the index in step with the file, creating the file
    // empty when it is missing.
    void sync(const QString& path);
    void install(const QString& path, FileSnapshot snapshot, qint64 stampClockNs);
    // Under a lock: the snapshot is the file the index holds, whole lines added or none.
    bool extendsIndex(const QString& path, const FileSnapshot& snapshot) const;
    // Under a lock: the index stands for this file in this state.
    bool isAt(const QString& path, const FileIdentity& identity) const;
    void forget();
    void setPath(const QString& path);
    // Under a lock: the cursor is of this epoch and not beyond the last arrival.
    bool honours(const WaitCursor& cursor) const;
    // Under the exclusive lock: the arrival numbers of m_path's order file come back (or a
    // new epoch is made when it has none), and the file is written whole.
    void loadOrder();
    // Under the exclusive lock: the order file gets the records from the `first`-th on, or is
    // written whole when an earlier write failed. A failure is warned of, never thrown: the
    // numbers are kept in memory and written whole at the next change.
    void saveOrder(qsizetype first = 0);
    // Under a lock, before and after a change: the arrival number, and whether the index held
    // `path` (records that come after it then are new to the server).
    struct Mark {
        quint64 seq;
        bool held;
    };
    Mark mark(const QString& path) const;
    // Under the lock, after the change: the records that came since `before`.
    QStringList cameSince(const Mark& before, const QString& path) const;
    // After the locks are released: tells the listener when records came.
    void announceArrivals(quint64 before, quint64 after, const QStringList& came) const;

    const Clock& m_clock;

    // One writer of the file at a time.
    std::mutex m_writeMutex;

    // Guards the cache below.
    mutable std::shared_mutex m_mutex;
    QString m_path;
    QByteArray m_encodedPath; // m_path for stat(), encoded once
    bool m_loaded = false;
    // The index holds the file's content as of this identity...
    FileIdentity m_identity;
    // ...and a change since would have altered the identity (else the next call compares
    // the content once).
    bool m_settled = false;
    // With a watcher: the instant in which a call last found the file at m_identity (NaN:
    // none), and whether a change was noticed since a call last looked.
    std::atomic<bool> m_watched{false};
    mutable std::atomic<bool> m_noticed{false};
    mutable std::atomic<DateTimeValue> m_lookedAt{std::numeric_limits<DateTimeValue>::quiet_NaN()};
    RecordIndex m_index;
    // Names the data file in cursors (ArrivalOrder); read with the file.
    QString m_epoch;
    QString m_orderPath;
    // The order file misses numbers (a write failed): written whole at the next change.
    bool m_orderStale = true;

    ArrivalListener m_onArrival;
};

} // namespace qelm
