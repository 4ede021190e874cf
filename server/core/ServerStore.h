#pragma once

#include "common/DeliveryList.h"
#include "common/MessageKey.h"
#include "platform/datetime/DateTime.h"
#include "server/core/ActivePcRegister.h"
#include "server/core/DeliveryRoster.h"
#include "server/core/PcKeyStore.h"
#include "server/core/ServerSettings.h"
#include "server/core/WaitRegistry.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace qelm {

// Where the server keeps what it stores: the messages with their arrival order, the backup
// and its retention, the roster of PCs with their deliveries and acknowledgements, and the
// PC keys. The data files (FileServerStore) or a database that the servers of a cluster
// share. TServerClass keeps what is not stored (settings, operation log, checks, the waits)
// and hands the rest here.
//
// Thread-safe. Besides the errors each method names, a store that cannot be reached now
// throws StoreUnavailable (the call is answered 503 and nothing of it is kept).
class ServerStore {
public:
    // Asked (under the store's lock) whether a PC the roster does not know may enter it;
    // empty: every one may.
    using NewPcGate = std::function<bool()>;

    virtual ~ServerStore() = default;

    // Called when records arrived or went, from any thread: the held calls look again. Set
    // once, before the store is shared.
    virtual void setWake(std::function<void()> wake) = 0;

    // At the start, after the settings: reads the delivery records. Call before the store
    // is shared.
    virtual void load(const ServerSettings& settings) = 0;
    // Writes what the store keeps in memory (the sweep timer, the end). Throws IoError.
    virtual void save() = 0;
    // The PC keys of this store.
    virtual std::unique_ptr<PcKeyStore> openPcKeys(const ServerSettings& settings) = 0;
    // The roster keeps at most this many PCs.
    virtual void setMaxPcs(std::size_t maxPcs) = 0;
    // The files the store writes, for the temporaries a killed run left beside them.
    virtual QStringList files(const ServerSettings& settings) const = 0;
    // The files a post or a backup run writes, which must be writable.
    virtual QStringList writtenFiles(const ServerSettings& settings) const = 0;
    // Whether the store answers now (GET /healthz); never throws.
    virtual bool healthy() = 0;
    // What the start-up output says of the store (empty for nothing).
    virtual QString startUpNote() { return {}; }

    // Messages, as TServerClass's methods of the same meaning.
    virtual void post(const QStringList& MSG) = 0;
    virtual QStringList records(bool reduce) = 0;
    virtual bool remove(DateTimeValue dateTime, qint32 randam) = 0;

    // A poll: the records of the PC's group from `since` up to now, the PC entered into the
    // roster with what it was given. `admitted` is false when the gate kept a new PC out.
    struct Poll {
        QStringList records;
        bool admitted = true;
    };
    virtual Poll poll(const PcIdentity& id, DateTimeValue since, const NewPcGate& gate) = 0;

    // A waiting poll begins: the PC enters the roster (unless it is a `watcher`, or the gate
    // kept it out: then `admitted` is false), and `note` is what its answer records of it.
    struct Wait {
        bool admitted = true;
        WaitRegistry::Answer note;
    };
    virtual Wait beginWait(const WaitRequest& request, bool watcher, const NewPcGate& gate) = 0;
    // WaitRegistry::Source: what a waiting call has not been given, and when the next
    // future-dated record is due.
    virtual WaitSelection select(const WaitRequest& request) = 0;
    virtual std::optional<DateTimeValue> nextDue(DateTimeValue now) = 0;
    // After the notes of a slice of answers, before they go out; after a round of answers.
    virtual void answersNoted() {}
    virtual void roundAnswered() {}
    // Another program may have changed the data file: true when the held calls must look.
    virtual bool dataFileChanged() { return false; }
    // A watcher tells of changes to the data file from now on (or no longer), and has seen
    // one (at once, before dataFileChanged): the store may look at the file less often.
    virtual void watchDataFile(bool /*watched*/) {}
    virtual void dataFileNoticed() {}

    // The register of active PCs of a cluster: a poll of this server, and the PCs active at
    // `now` on any server. nullopt: this server's own register is the list.
    virtual void polled(const ActivePcRegister::Poll& /*poll*/) {}
    virtual std::optional<QList<ActivePcRegister::Entry>> activePcs(DateTimeValue /*now*/) {
        return std::nullopt;
    }

    // The retention run over the messages and the backup, then the roster's.
    virtual void retain(const ServerSettings& settings, DateTimeValue now) = 0;

    // Deliveries, as TServerClass's methods of the same names.
    virtual bool acknowledge(DateTimeValue dateTime, qint32 randam, const PcIdentity& id) = 0;
    virtual bool knowsPc(const QString& macAddr, const QString& hostName) = 0;
    virtual QList<DeliveryEntry> audience(DateTimeValue dateTime, qint32 randam) = 0;
    virtual std::vector<std::optional<DeliveryCounts>> counts(const QStringList& records) = 0;
    virtual std::vector<std::optional<DeliveryCounts>>
    counts(const std::vector<std::optional<MessageKey>>& keys) = 0;
    // How many PCs the roster holds (for the metrics).
    virtual qsizetype knownPcs() = 0;
};

} // namespace qelm
