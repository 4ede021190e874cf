#pragma once

#include "platform/datetime/DateTime.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

namespace qelm {

// A time in the delivery files: the day count written so that it reads back to the same
// double (as on the wire). Millisecond text would merge events that the order of the
// tracker's stamps keeps apart.
QString exactTimeText(DateTimeValue time);
std::optional<DateTimeValue> readExactTime(const QString& text);
// Times joined by ";" (a run or a span in the delivery files), and back: nullopt when one
// cannot be read.
QString exactTimesText(const std::vector<DateTimeValue>& times);
std::optional<std::vector<DateTimeValue>> readExactTimes(const QString& text);

// What one answer to a PC's poll gave it, as a span of the store: every record of the PC's
// group dated from `from` to `answeredAt` that had reached the server before `answeredAt`; for a
// waiting poll also those that reached the server after `arrivedAfter` (whatever their date),
// if dated no later than `answeredAt`. `calledAt` is when the call came in (a waiting poll is
// answered later).
struct CoverageSpan {
    DateTimeValue from = 0;
    DateTimeValue calledAt = 0;
    DateTimeValue answeredAt = 0;
    std::optional<DateTimeValue> arrivedAfter;
};

// A stretch of answers to one PC without a gap: the union of their spans. Records that were
// there at the first answer (`live`) reached the PC then; later ones when they came.
struct CoverageRun {
    DateTimeValue from = 0;
    DateTimeValue live = 0;
    DateTimeValue to = 0;
    std::optional<DateTimeValue> arrivedAfter;

    // When the record (dated `time`, at the server since `arrival`) reached the PC within
    // this run; nullopt when the run did not give it.
    std::optional<DateTimeValue> deliveredAt(DateTimeValue time, DateTimeValue arrival) const;

    bool operator==(const CoverageRun&) const = default;
};

// Who a PC is, as its last call said.
struct PcIdentity {
    QString macAddr, hostName, ipAddr, sender, groupName;
};

// The identity as stored lines keep it (text::storedField of each text: CR, LF, TAB and NUL
// made blanks), so that what is kept reads back as it is; nullopt when it is kept as it came.
std::optional<PcIdentity> foldedIdentity(const PcIdentity& id);

// A PC the server knows: who it is, when it first and last called, and what it was given.
struct KnownPc {
    PcIdentity id;
    QString key; // DeliveryRoster::keyOf, kept to look up acknowledgements
    DateTimeValue firstContact = 0;
    DateTimeValue lastContact = 0;
    std::vector<CoverageRun> runs;
    // Whether its user acknowledged a record (known from the acknowledgements, not stored
    // with the PC).
    bool acknowledged = false;

    // Whether a full roster may drop it for a new PC: it never acknowledged anything and was
    // seen on one day only (a made-up PC polls once; a real one comes back).
    bool droppable() const;

    // The earliest time a record reached this PC; nullopt when no run gave it.
    std::optional<DateTimeValue> deliveredAt(DateTimeValue time, DateTimeValue arrival) const;
    // Whether a record to `recordGroup` reaches this PC by the server's selection rules.
    bool reachedBy(const QString& recordGroup) const;
};

// Which records' delivery counts the changes of a roster may have altered: those dated from
// `time` on, those that reached the server from `arrival` on, or all of them.
struct CountChanges {
    DateTimeValue time = std::numeric_limits<DateTimeValue>::infinity();
    DateTimeValue arrival = std::numeric_limits<DateTimeValue>::infinity();
    bool everything = false;

    bool touches(DateTimeValue recordTime, DateTimeValue recordArrival) const {
        return everything || recordTime >= time || recordArrival >= arrival;
    }
    void fromTime(DateTimeValue t) { time = std::min(time, t); }
    void fromArrival(DateTimeValue t) { arrival = std::min(arrival, t); }
};

// A record as far as coverage needs it: when it reached the server, its date and its group
// (nullopt when not known: taken to reach every PC).
struct ArrivedRecord {
    DateTimeValue arrival = 0;
    DateTimeValue time = 0;
    std::optional<QString> group;
};

// Every PC that called in the last days, keyed by MAC address without regard to letter case
// (by host name when the MAC text is empty), in the order they first called. Storage grows
// with the PCs, not with the messages: per PC a few coverage runs. Runs are exact: a run
// gives a PC only records that an answer to it carried. An answer extends the last run only
// when the extended run gives no record that neither the run nor the answer gave (checked
// against the records that arrived since the run ended); else it starts a new run. Beyond
// kMaxRuns the oldest run goes (the PC's marks of the oldest messages are dropped, never
// widened). Not thread-safe: the owner locks.
class DeliveryRoster {
public:
    // Answers further apart than this start a new run.
    static constexpr double kMaxGapDays = 5.0 / (24 * 60);
    static constexpr std::size_t kMaxRuns = 16;

    static QString keyOf(const QString& macAddr, const QString& hostName);

    // At most this many PCs are kept. A call from a new PC beyond them makes room by dropping
    // the droppable PC seen longest ago; when none is droppable, it is not entered (the PCs
    // already known stay, also when more were read from a file).
    void setMaxPcs(std::size_t maxPcs) { m_maxPcs = maxPcs; }

    static QString keyOf(const PcIdentity& id) { return keyOf(id.macAddr, id.hostName); }

    // A call from a PC: enters it or refreshes who it is and when it called. `key` is
    // keyOf(id), for callers that work it out once for several calls.
    void contact(const PcIdentity& id, DateTimeValue now) { contact(id, keyOf(id), now); }
    void contact(const PcIdentity& id, const QString& key, DateTimeValue now);
    // An answer given to a PC (entered first when unknown). False when the answer cannot
    // have given the PC a record it did not have (its run only grew over no record).
    bool answered(const PcIdentity& id, const CoverageSpan& span) {
        return answered(id, keyOf(id), span);
    }
    bool answered(const PcIdentity& id, const QString& key, const CoverageSpan& span);

    // A record reached the server (arrivals come in ascending order; an earlier one is put
    // in its place). Records that were due later than they arrived are kept apart too.
    void arrived(const ArrivedRecord& record);
    // Drops the arrivals before `cutOff`.
    void forgetArrivalsBefore(DateTimeValue cutOff);

    // Drops the PCs last seen before `rosterCutOff` and the runs that ended before
    // `runCutOff` (their records are gone). True when something went.
    bool prune(DateTimeValue rosterCutOff, DateTimeValue runCutOff);

    // What the changes since the last call may have altered in the records' counts.
    CountChanges takeCountChanges() { return std::exchange(m_countChanges, {}); }

    const std::vector<KnownPc>& pcs() const { return m_pcs; }
    bool contains(const QString& key) const { return m_index.contains(key); }
    // The PC with this key; nullptr when unknown.
    const KnownPc* find(const QString& key) const;
    // The user of the PC with this key acknowledged a record (nothing when unknown).
    void markAcknowledged(const QString& key);
    qsizetype size() const { return qsizetype(m_pcs.size()); }

    // One line per PC, for the roster file: MAC, host, IP, user, group, first and last
    // contact, then a field per run "from;live;to[;after]"; TAB-separated, times exact.
    QStringList lines() const;
    // The roster of such lines; lines that cannot be read are skipped and counted.
    static DeliveryRoster fromLines(const QStringList& lines, qsizetype* skipped = nullptr);

private:
    // The PC's entry, entered when unknown; nullptr when the roster is full.
    KnownPc* entry(const PcIdentity& id, const QString& key, DateTimeValue now);
    void reindex();
    // Drops the droppable PC seen longest ago; false when no PC is droppable.
    bool makeRoom();
    // Whether a record that reaches `pc` arrived from `arrivedFrom` on and is given by `wider`
    // but by neither `run` nor `span`; also whether a record came due (dated after it
    // arrived) within the span.
    bool wouldInvent(const KnownPc& pc, const CoverageRun& run, const CoverageRun& span,
                     const CoverageRun& wider) const;
    bool givesNew(const KnownPc& pc, const CoverageRun& before, const CoverageRun& after) const;

    std::vector<KnownPc> m_pcs;
    QHash<QString, std::size_t> m_index;
    std::size_t m_maxPcs = std::numeric_limits<std::size_t>::max();
    CountChanges m_countChanges;
    // The records that reached the server, by arrival; and those of them dated later than
    // their arrival, by date.
    std::vector<ArrivedRecord> m_arrivals;
    std::vector<ArrivedRecord> m_dueLater;
};

} // namespace qelm
