#pragma once

#include "common/DeliveryList.h"
#include "common/MessageKey.h"
#include "server/core/DeliveryRoster.h"
#include "server/pgstore/PerPcThrottle.h"
#include "server/pgstore/PgSession.h"

#include <atomic>
#include <functional>
#include <limits>
#include <optional>
#include <vector>

namespace qelm {

// What the cluster knows of one record's readers.
struct PgRecordCounts {
    qint64 audience = 0;  // PCs of the roster the record's group reaches
    qint64 delivered = 0; // of them, PCs an answer gave it to
    qint64 read = 0;      // of them, PCs that acknowledged it
    bool operator==(const PgRecordCounts&) const = default;
};

// The roster of known PCs, the deliveries and the acknowledgements of the whole cluster.
// PCs are keyed by DeliveryRoster::keyOf, as in the roster file.
//
// Deliveries are exact: a row per record (its arrival number) and PC, written for the
// records an answer carried, so a count never holds a delivery that no answer made. An
// acknowledgement is taken only from a PC of the roster, for a record in the data or the
// backup that reaches the PC's group, once per PC; so a record's acknowledgements never
// outnumber its audience. A PC that leaves the roster takes its deliveries and
// acknowledgements along. Texts are kept folded as the roster file keeps them
// (foldedIdentity), the key taken from the folded MAC address and host name.
//
// A full roster makes room for a new PC as DeliveryRoster does: it drops the droppable PC
// (never acknowledged, seen on one day only) seen longest ago, found by an index; when no
// PC is droppable, the new one is not entered. New PCs take turns on one row of the database
// (the count of PCs), so servers together keep the bound.
//
// Thread-safe (PgSession). Calls throw StoreUnavailable while the database cannot be reached.
class PgRoster {
public:
    explicit PgRoster(PgSession& session)
        : m_session(session)
        , m_throttle(60.0 / 86400) {}

    // The key of a PC in the roster: DeliveryRoster::keyOf its folded texts.
    static QString keyOf(const PcIdentity& id);

    // At most this many PCs are kept: a new PC beyond them makes room or is not entered.
    void setMaxPcs(qint64 maxPcs) { m_maxPcs = maxPcs; }

    // Asked, once the roster is known not to hold a PC, whether the PC may enter (the
    // new-PC quota); empty: every one may.
    using NewPcGate = std::function<bool()>;

    // A call from a PC: enters it, or refreshes who it is and when it last called; written at
    // most once a minute per PC by this server. False when not written (too soon, the gate
    // kept a new PC out, or the roster is full for a new PC).
    bool contact(const PcIdentity& id, DateTimeValue now, const NewPcGate& admitNew = {});

    // A PC's row as write() takes it: key, MAC, host, IP, user, group (folded), time.
    using Row = std::vector<QByteArray>;
    static Row rowOf(const PcIdentity& id, DateTimeValue now);
    // Whether a contact of the PC of this key is due at `now` (at most once a minute per PC
    // by this server); if so it counts as written from now on, until given back.
    bool due(const QString& pcKey, DateTimeValue now) { return m_throttle.take(pcKey, now); }
    // The contact taken for the PC was not written: its next call writes it.
    void giveBack(const QString& pcKey) { m_throttle.giveBack(pcKey); }
    // Under `connection`, in a transaction: the PCs of `rows` (distinct keys) in one go. The
    // known ones are refreshed; the new ones are entered in order while there is room, the
    // droppable PCs seen longest ago making room when the roster is full, each new one only
    // when `admitNew` lets it. Takes the count's row first, as prune() does. How many rows
    // were written.
    qint64 write(pg::PgConnection& connection, const std::vector<Row>& rows,
                 const NewPcGate& admitNew = {});
    // An answer gave the PC the records of these arrival numbers (the PC is entered first when
    // unknown and the gate lets it). The number of deliveries that are new.
    qint64 delivered(const PcIdentity& id, const std::vector<qint64>& arrivals, DateTimeValue now,
                     const NewPcGate& admitNew = {});
    // Answers of a round gave these PCs (by keyOf) the records of these arrival numbers: one
    // statement for all. PCs no longer in the roster are left out. The number of new
    // deliveries.
    struct Delivery {
        QString pcKey;
        qint64 arrival = 0;
    };
    qint64 delivered(const std::vector<Delivery>& deliveries, DateTimeValue now);
    // The user of a PC has seen the record of this date-time and randam. False when the PC is
    // not in the roster, the record is neither in the data nor in the backup or does not reach
    // the PC's group, or the PC had acknowledged it already.
    bool acknowledge(DateTimeValue recordTime, qint32 randam, const PcIdentity& id,
                     DateTimeValue now);
    // Whether the PC had acknowledged the record of this date-time and randam.
    bool acknowledged(DateTimeValue recordTime, qint32 randam, const QString& pcKey);
    // The counts of the data or backup record of this arrival number (none for no record).
    PgRecordCounts counts(qint64 arrival);
    // The counts of the first record of each key (the data's before the backup's, as
    // PgMessageStore::arrivalOf), in one statement; nullopt for no key or no such record.
    std::vector<std::optional<PgRecordCounts>>
    counts(const std::vector<std::optional<MessageKey>>& keys);
    // The audience of the data or backup record of this arrival number: the PCs of the roster
    // its group reaches, not-delivered ones first, each part in roster order.
    QList<DeliveryEntry> audience(qint64 arrival);
    // Whether the roster holds the PC of this key (keyOf), and how many PCs it holds.
    bool knows(const QString& pcKey);
    qint64 size();
    // Drops the PCs last seen before `cutOff`; how many went.
    qint64 prune(DateTimeValue cutOff);
    // The PCs, in the order they first called.
    std::vector<KnownPc> pcs();

private:
    // Under `connection`: refreshes the PC when it is known; whether it was.
    static bool refresh(pg::PgConnection& connection, const Row& row);

    PgSession& m_session;
    PerPcThrottle m_throttle;
    std::atomic<qint64> m_maxPcs = std::numeric_limits<qint64>::max();
};

} // namespace qelm
