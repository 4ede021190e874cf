#pragma once

#include "common/DeliveryList.h"
#include "platform/datetime/DateTime.h"
#include "server/core/DeliveryRoster.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <atomic>
#include <limits>
#include <mutex>
#include <optional>
#include <vector>

namespace qelm {

// What the delivery records know of a message record: its key (time as date-time text, a
// TAB, its randam), its time and its group.
struct RecordFacts {
    QString key;
    DateTimeValue time = 0;
    QString group;

    static QString keyOf(DateTimeValue time, qint32 randam);
    // nullopt for a line whose time or randam cannot be read.
    static std::optional<RecordFacts> of(const QString& recordLine);
};

// Who got which message and who read it, kept in three files beside each other:
// - the roster of known PCs with their coverage runs (rosterFileName), rewritten whole and
//   atomically by save() (the sweep timer, the end) and after a retention run, never per poll;
// - "<roster>_arrival.txt": when each record reached the server (its time and randam, then
//   the exact time of arrival), a line appended per post;
// - "<roster>_ack.txt": a line appended per first acknowledgement of a record by a PC (its
//   time and randam, MAC, host, user, and the time as date-time text with milliseconds).
// All CP932, CR LF. The arrival and ack lines of a record go when the record leaves the
// backup file (prune) or is deleted; those files are then rewritten whole.
//
// Thread-safe. Polls (contact, answered) take only the roster's mutex, for a hash look-up
// and a few comparisons; posts and acknowledgements take the record mutex and append one
// line. Readers copy a record's acks under the record mutex, then walk the roster under its
// mutex once per record (no copy of the roster); save() copies the roster and writes it
// outside the lock. The two mutexes are never held together.
//
// counts() keeps what it counted per record (under the roster's mutex) and counts again only
// the records that the roster's changes since may have altered (CountChanges: in steady polls
// the records of the last minutes), whose acknowledgements grew, or that it never counted.
class DeliveryTracker {
public:
    // The three files that belong to a roster file.
    struct Files {
        QString roster, arrivals, acks;
        static Files of(const QString& rosterPath);
    };

    // Reads the files (a missing one is empty; unreadable lines are skipped with a warning)
    // and writes to them from now on. Call before the tracker is shared.
    void load(const QString& rosterPath);
    // Rewrites the roster when it changed, and the record files when lines left them.
    // Throws IoError; what was not written is tried again at the next save.
    void save();

    // The time to record for an event happening at `now`: `now`, or just after the last time
    // handed out when that is not earlier. Polls and posts within one clock tick thus keep
    // the order in which they reached the tracker: a record whose arrival is earlier than a
    // poll's stamp (taken before its selection) was there for that selection.
    DateTimeValue stamp(DateTimeValue now);

    // The roster keeps at most this many PCs (DeliveryRoster::setMaxPcs), also after load,
    // and a record at most this many acknowledgements.
    void setMaxPcs(std::size_t maxPcs);

    // A PC called (a waiting poll, before its answer). `key` is DeliveryRoster::keyOf(id).
    void contact(const PcIdentity& id, const QString& key, DateTimeValue now);
    void contact(const PcIdentity& id, DateTimeValue now) {
        contact(id, DeliveryRoster::keyOf(id), now);
    }
    // A PC was answered with a span of the store.
    void answered(const PcIdentity& id, const QString& key, const CoverageSpan& span);
    void answered(const PcIdentity& id, const CoverageSpan& span) {
        answered(id, DeliveryRoster::keyOf(id), span);
    }

    // A record reached the server (posted); stamped from `now`, after the record was stored.
    void arrived(const QString& recordKey, DateTimeValue now);
    // The user of a PC has seen the record. False when this PC had acknowledged it already
    // (nothing changes then).
    bool acknowledge(const QString& recordKey, const PcIdentity& id, DateTimeValue now);
    // Whether the record's arrival or an acknowledgement of it is recorded.
    bool knows(const QString& recordKey) const;
    // The record is gone (deleted): its lines go at the next save.
    void forget(const QString& recordKey);

    // The record's audience: the roster's PCs that the record's group reaches and that were
    // known when it reached the server, not-delivered ones first, each part in roster order.
    QList<DeliveryEntry> audience(const RecordFacts& record) const;
    // deliveryCounts of the audience of each record.
    std::vector<DeliveryCounts> counts(const std::vector<RecordFacts>& records);

    // The retention run: drops PCs last seen before `rosterCutOff`, runs that ended before
    // `recordCutOff`, and the lines of records dated before `recordCutOff` whose key is not
    // in `kept` (the records still in the data file); writes what changed.
    void prune(DateTimeValue rosterCutOff, DateTimeValue recordCutOff, const QSet<QString>& kept);

    qsizetype rosterSize() const;
    const Files& files() const { return m_files; }

private:
    struct Ack {
        PcIdentity id;
        DateTimeValue time = 0;
    };
    using Acks = QHash<QString, Ack>; // by DeliveryRoster::keyOf
    // The counts of a record and what they were counted for.
    struct CountedRecord {
        DeliveryCounts counts;
        DateTimeValue time = 0;
        DateTimeValue arrival = 0;
        QString group;
        qsizetype acks = 0;
    };

    // Calls visit(pc, delivered, read) for each PC of the record's audience, in roster
    // order. Under m_rosterMutex.
    template <typename Visit>
    void forEachInAudience(const RecordFacts& record, DateTimeValue arrival, const Acks& acks,
                           Visit visit) const;
    // Under m_recordMutex.
    std::pair<DateTimeValue, Acks> recordState(const RecordFacts& record) const;
    void appendRecordLine(const QString& path, const QStringList& fields);
    void rewriteRecordFiles();

    Files m_files;
    std::atomic<DateTimeValue> m_lastStamp{0};

    mutable std::mutex m_rosterMutex;
    DeliveryRoster m_roster;
    // Also bounds the acknowledgements kept per record; read under either mutex.
    std::atomic<std::size_t> m_maxPcs = std::numeric_limits<std::size_t>::max();
    bool m_rosterChanged = false;
    // By record key; under m_rosterMutex.
    QHash<QString, CountedRecord> m_counted;

    mutable std::mutex m_recordMutex;
    QHash<QString, DateTimeValue> m_arrivals;
    QHash<QString, Acks> m_acks;
    // Lines left the record files (or an append failed): rewrite them at the next save.
    bool m_recordsChanged = false;
};

} // namespace qelm
