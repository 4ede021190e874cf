#pragma once

#include "common/DeliveryList.h"
#include "platform/datetime/DateTime.h"
#include "platform/text/JournalFile.h"
#include "server/core/DeliveryRoster.h"
#include "server/core/JournalLineWriter.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <atomic>
#include <functional>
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

// Who got which message and who read it, kept in four files beside each other:
// - the roster of known PCs with their coverage runs (rosterFileName), rewritten whole and
//   atomically by save() (the sweep timer, the end) and after a retention run, never per poll;
// - "<roster>_journal.txt": the answers that gave a PC records since the roster was last
//   written (the PC, then the answer's span), one line per answer, appended before the
//   answer is handed over (flushJournal: one write for a round's slice of answers) and synced
//   once per round (syncJournal); read back over the roster at load, emptied by save();
// - "<roster>_arrival.txt": when each record reached the server (its time and randam, then
//   the exact time of arrival), a line appended per post;
// - "<roster>_ack.txt": a line appended per first acknowledgement of a record by a PC (its
//   time and randam, MAC, host, user, and the time as date-time text with milliseconds).
// All CP932, CR LF. The arrival and ack lines of a record go when the record leaves the
// backup file (prune) or is deleted; those files are then rewritten whole.
//
// Thread-safe. Polls (contact, answered) take only the roster's mutex, for a hash look-up
// and a few comparisons; posts take it briefly to note the arrival for the runs' checks,
// then the record mutex; acknowledgements take the record mutex and append one line.
// Readers copy a record's acks under the record mutex, then walk the roster under its mutex
// once per record (no copy of the roster); save() copies the roster and writes it outside
// the lock. The roster and record mutexes are never held together; the journal mutex is
// taken before the roster's (flushJournal, save).
//
// counts() keeps what it counted per record (under the roster's mutex) and counts again only
// the records that the roster's changes since may have altered (CountChanges: in steady polls
// the records of the last minutes), whose acknowledgements grew, or that it never counted.
class DeliveryTracker {
public:
    // The files that belong to a roster file.
    struct Files {
        QString roster, arrivals, acks, journal;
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

    // The roster keeps at most this many PCs (DeliveryRoster::setMaxPcs), also after load.
    void setMaxPcs(std::size_t maxPcs);

    // Asked (under the roster's lock) whether a PC the roster does not know may enter it;
    // empty: every one may.
    using NewPcGate = std::function<bool()>;

    // A PC called (a waiting poll, before its answer). `key` is DeliveryRoster::keyOf(id).
    // False when `admitNew` kept the new PC out (nothing changed then).
    bool contact(const PcIdentity& id, const QString& key, DateTimeValue now,
                 const NewPcGate& admitNew = {});
    bool contact(const PcIdentity& id, DateTimeValue now) {
        return contact(id, DeliveryRoster::keyOf(id), now);
    }
    // A PC was answered with a span of the store. When the answer carried records that the
    // PC's runs did not give it yet, the answer is journaled: it is on disk after the next
    // flushJournal(), which the caller runs before handing the answer over. False when
    // `admitNew` kept the new PC out.
    bool answered(const PcIdentity& id, const QString& key, const CoverageSpan& span,
                  bool carriedRecords = true, const NewPcGate& admitNew = {});
    bool answered(const PcIdentity& id, const CoverageSpan& span, bool carriedRecords = true) {
        return answered(id, DeliveryRoster::keyOf(id), span, carriedRecords);
    }
    // Writes the journal lines of the answers since the last flush, in one write (a killed
    // server loses none of them). A failure is warned of; the roster keeps them in memory.
    void flushJournal();
    // Waits until the journal's lines are on disk (once per round of answers).
    void syncJournal();

    // A record reached the server (posted); stamped from `now`, after the record was stored,
    // unless seen() noted it already. Its line is on disk when this returns: when neither the
    // append nor a rewrite of the record files works, throws IoError (the post is not
    // answered as a success).
    void arrived(const RecordFacts& record, DateTimeValue now);
    // Records the store found or gave (another program's appends among them): those whose
    // arrival is not known yet arrive now, whatever their dates, so that no answer that gave
    // them is stamped before their arrival and no run that spanned their time before they
    // were there counts them. A line that cannot be written is warned of and written at the
    // next save (or by arrived()).
    void seen(const std::vector<RecordFacts>& records, DateTimeValue now);
    // What came of an acknowledgement.
    enum class Ack {
        Recorded,
        Repeated,  // this PC had acknowledged the record already: nothing changes
        UnknownPc, // the PC is not in the roster: nothing is kept
        NotReached // the record's group does not reach the PC: nothing is kept
    };
    // The user of a PC has seen the record. Only a PC of the roster that the record reaches
    // can acknowledge it, so a record keeps at most one line per PC of its audience. On disk
    // when this returns, else IoError as for arrived().
    Ack acknowledge(const RecordFacts& record, const PcIdentity& id, DateTimeValue now);
    // Whether the roster holds the PC with this MAC address and host name.
    bool knowsPc(const QString& macAddr, const QString& hostName) const;
    // Whether the record's arrival or an acknowledgement of it is recorded.
    bool knows(const QString& recordKey) const;
    // The record is gone (deleted): its lines go at the next save.
    void forget(const QString& recordKey);

    // The record's audience: the roster's PCs that the record's group reaches and that were
    // known when it reached the server or were given it since, not-delivered ones first, each
    // part in roster order.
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
    struct PcAck {
        PcIdentity id;
        DateTimeValue time = 0;
    };
    using Acks = QHash<QString, PcAck>; // by DeliveryRoster::keyOf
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
    // Notes the record's arrival at `now` (stamped) unless it is known, and writes its line
    // unless that was done; throws IoError when the line cannot be written.
    void recordArrival(const RecordFacts& record, DateTimeValue now);
    void rewriteRecordFiles();
    // Reads the journal's answers into m_roster (at load).
    void replayJournal(const QString& path);
    // Whether answers are journaled: once load() named the files.
    bool journaling() const { return !m_files.roster.isEmpty(); }

    Files m_files;
    std::atomic<DateTimeValue> m_lastStamp{0};

    mutable std::mutex m_rosterMutex;
    DeliveryRoster m_roster;
    // Handed to the roster (also at load).
    std::atomic<std::size_t> m_maxPcs = std::numeric_limits<std::size_t>::max();
    bool m_rosterChanged = false;
    // By record key; under m_rosterMutex.
    QHash<QString, CountedRecord> m_counted;

    // Journal lines of answers not written yet, and their writer; under m_rosterMutex.
    QByteArray m_journalPending;
    JournalLineWriter m_journalLines;

    // Taken before m_rosterMutex, never after it: the journal file and what was written to
    // it while save() writes the roster.
    std::mutex m_journalMutex;
    text::JournalFile m_journal;
    bool m_journalUnsynced = false;
    // While save() writes the roster: the lines written meanwhile, kept by its compaction.
    std::optional<QByteArray> m_journalSinceSnapshot;

    mutable std::mutex m_recordMutex;
    QHash<QString, DateTimeValue> m_arrivals;
    QHash<QString, Acks> m_acks;
    // Lines left the record files (or an append failed): rewrite them at the next save.
    bool m_recordsChanged = false;
    // Arrivals kept whose line could not be written yet.
    QSet<QString> m_unwrittenArrivals;
};

} // namespace qelm
