#pragma once

#include "platform/log/WarningThrottle.h"
#include "server/core/ServerStore.h"
#include "server/pgstore/PgActivePcs.h"
#include "server/pgstore/PgContactWriter.h"
#include "server/pgstore/PgMessageStore.h"
#include "server/pgstore/PgRoster.h"
#include "server/pgstore/PgSession.h"
#include "server/pgstore/PgWaker.h"
#include "server/pgstore/SharedSelections.h"

#include <QObject>
#include <mutex>
#include <vector>

namespace qelm {

// The store of a cluster's servers in one PostgreSQL database (databaseUrl): the messages
// with their arrival numbers, the backup and its retention (PgMessageStore), the roster with
// exact deliveries and acknowledgements (PgRoster), the active PCs of every server
// (PgActivePcs) and the PC keys (PgPcKeys).
//
// A cursor names the database (its identity) and an arrival number, so it holds on every
// server of the database; a cursor of the data files or of another database falls back to
// selection by time. A post or deletion on any server wakes the held calls of every server
// (PgWaker), and this server's at once.
//
// The deliveries of a round of answers are written in one statement before the answers go
// out (answersNoted); one that cannot be written is warned of, and the answers go all the
// same: a count never holds a delivery that no answer made.
//
// The contacts of the calls (roster and register of active PCs) are written behind them
// (PgContactWriter). What reads the roster or writes a delivery or an acknowledgement, which
// need the PC in it, writes the queued contacts first; a new PC's call only reads whether
// the roster knows it, when it has a new-PC gate to ask.
//
// load() on the thread of the event loop that serves its PgWaker.
class PgServerStore final : public ServerStore {
public:
    PgServerStore(const QString& url, const Clock& clock,
                  PgContactWriter::Options contacts = PgContactWriter::Options());
    ~PgServerStore() override;

    void setWake(std::function<void()> wake) override { m_wake = std::move(wake); }
    // Connects (both connections), so that the first calls find the database ready, and
    // starts listening for the other servers' posts.
    void load(const ServerSettings& settings) override;
    void save() override {}
    std::unique_ptr<PcKeyStore> openPcKeys(const ServerSettings& settings) override;
    void setMaxPcs(std::size_t maxPcs) override;
    QStringList files(const ServerSettings& /*settings*/) const override { return {}; }
    QStringList writtenFiles(const ServerSettings& /*settings*/) const override { return {}; }
    bool healthy() override { return m_messages.available(); }
    // Whether it hears the posts and deletions of the other servers now.
    bool listening() const { return m_waker && m_waker->listening(); }
    QString startUpNote() override;

    void post(const QStringList& MSG) override;
    QStringList records(bool reduce) override;
    bool remove(DateTimeValue dateTime, qint32 randam) override;

    Poll poll(const PcIdentity& id, DateTimeValue since, const NewPcGate& gate) override;
    Wait beginWait(const WaitRequest& request, bool watcher, const NewPcGate& gate) override;
    WaitSelection select(const WaitRequest& request) override;
    std::optional<DateTimeValue> nextDue(DateTimeValue now) override;
    void answersNoted() override;

    void polled(const ActivePcRegister::Poll& poll) override;
    std::optional<QList<ActivePcRegister::Entry>> activePcs(DateTimeValue now) override;

    // The retention run as SQL, by one server per backup interval; then the roster drops
    // the PCs unseen for rosterDays.
    void retain(const ServerSettings& settings, DateTimeValue now) override;

    bool acknowledge(DateTimeValue dateTime, qint32 randam, const PcIdentity& id) override;
    bool knowsPc(const QString& macAddr, const QString& hostName) override;
    // Of records in the data or in the backup (the data's first for a key in both), as the
    // file store finds them; the counts of a whole list in one statement.
    QList<DeliveryEntry> audience(DateTimeValue dateTime, qint32 randam) override;
    std::vector<std::optional<DeliveryCounts>> counts(const QStringList& records) override;
    std::vector<std::optional<DeliveryCounts>>
    counts(const std::vector<std::optional<MessageKey>>& keys) override;
    qsizetype knownPcs() override;

    // Writes the queued contacts now (PgContactWriter::flush), and what was written so far.
    void flushContacts() { m_contacts.flush(); }
    // The wait selections that asked the database (SharedSelections::reads).
    quint64 selectionReads() const { return m_selections.reads(); }
    PgContactWriter::Counts contactCounts() const { return m_contacts.counts(); }

    // The time before which a run of any server makes this server's run of `now` skip: one
    // run per interval of `hours` (every start runs when there is no interval).
    static DateTimeValue skipIfRunSince(DateTimeValue now, qint32 hours);

private:
    void wake() const {
        if (m_wake)
            m_wake();
    }
    // What the database held when last asked, while no post, deletion or gap in listening
    // since can have changed it: a cursor standing at `arrival` and at or after `time` has
    // nothing to be given, and needs no query.
    struct Known {
        qint64 arrival = 0;
        DateTimeValue time = 0;
        quint64 generation = 0; // of m_knownGeneration, while it holds
    };
    // The Known state at `now`, asking the database when a wake-up made it stale; nullopt when
    // it cannot vouch (not listening, changed meanwhile, or a record dated after `now`).
    std::optional<Known> known(DateTimeValue now);
    // A post or a deletion, here or on another server: what is known is stale.
    void forgetKnown();
    // A call of the PC: its contact queued when due. False when `gate` kept a new PC out.
    // Throws StoreUnavailable when it cannot be told whether a gated PC is new.
    bool contact(const PcIdentity& id, DateTimeValue now, const NewPcGate& gate);
    // The PC, as the roster of a poll or a wait enters it; false for a caller that names none.
    static bool namesPc(const PcIdentity& id) {
        return !id.macAddr.isEmpty() || !id.hostName.isEmpty();
    }

    const Clock& m_clock;
    std::function<void()> m_wake;
    // Whether the database answered at load().
    bool m_reachedAtStart = false;
    PgMessageStore m_messages;
    // The roster, the active PCs and the keys share a connection of their own.
    PgSession m_session;
    PgRoster m_roster;
    PgActivePcs m_activePcs;
    // After the roster and the register it writes to: destroyed first, writing what is queued.
    PgContactWriter m_contacts;
    const QString m_url;
    // From load() on.
    std::unique_ptr<PgWaker> m_waker;

    // Calls at the same place share one selection while what is known holds.
    SharedSelections m_selections;

    std::mutex m_knownMutex;
    quint64 m_knownGeneration = 0; // counts forgetKnown()
    bool m_knownFresh = false;
    quint64 m_knownEpoch = 0; // the waker's listen epoch when it was read
    qint64 m_knownArrival = 0;
    std::optional<DateTimeValue> m_knownTime;

    // The deliveries the notes of a slice of answers collected.
    std::mutex m_pendingMutex;
    std::vector<PgRoster::Delivery> m_pending;
    // Warnings of writes left out while the database cannot be reached, once a minute.
    WarningThrottle m_deliveryWarnings;
};

} // namespace qelm
