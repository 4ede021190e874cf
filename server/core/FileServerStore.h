#pragma once

#include "server/core/DeliveryTracker.h"
#include "server/core/MessageStore.h"
#include "server/core/ServerStore.h"

#include <functional>
#include <mutex>

namespace qelm {

// The store of one server in CP932 files beside its settings: the data file with its arrival
// order (MessageStore), the backup file (runBackup's records), the roster with its journal,
// arrival and acknowledgement files (DeliveryTracker), and the PC key file (PcKeyFile).
// The file names are read from the settings at every call (the settings window may change
// them).
class FileServerStore final : public ServerStore {
public:
    // How the store reads the settings: all of them, and the data file's name alone (asked
    // on every poll).
    struct Settings {
        std::function<ServerSettings()> all;
        std::function<QString()> dataFileName;
    };

    FileServerStore(const Clock& clock, Settings settings);

    void setWake(std::function<void()> wake) override { m_wake = std::move(wake); }
    void load(const ServerSettings& settings) override;
    void save() override { m_deliveries.save(); }
    std::unique_ptr<PcKeyStore> openPcKeys(const ServerSettings& settings) override;
    void setMaxPcs(std::size_t maxPcs) override { m_deliveries.setMaxPcs(maxPcs); }
    QStringList files(const ServerSettings& settings) const override;
    QStringList writtenFiles(const ServerSettings& settings) const override;
    // The data file can be read (looked up, not read).
    bool healthy() override;

    void post(const QStringList& MSG) override;
    QStringList records(bool reduce) override;
    bool remove(DateTimeValue dateTime, qint32 randam) override;

    Poll poll(const PcIdentity& id, DateTimeValue since, const NewPcGate& gate) override;
    Wait beginWait(const WaitRequest& request, bool watcher, const NewPcGate& gate) override;
    WaitSelection select(const WaitRequest& request) override;
    std::optional<DateTimeValue> nextDue(DateTimeValue now) override;
    // The deliveries of a slice of answers are written before the answers go out, and
    // synced once per round.
    void answersNoted() override { m_deliveries.flushJournal(); }
    void roundAnswered() override { m_deliveries.syncJournal(); }
    bool dataFileChanged() override;
    void watchDataFile(bool watched) override { m_store.setWatched(watched); }
    void dataFileNoticed() override { m_store.changeNoticed(); }

    // Moves and drops records (runBackup's record pass); then the roster drops the PCs unseen
    // for rosterDays, and the delivery records of records gone from the backup go.
    void retain(const ServerSettings& settings, DateTimeValue now) override;

    bool acknowledge(DateTimeValue dateTime, qint32 randam, const PcIdentity& id) override;
    bool knowsPc(const QString& macAddr, const QString& hostName) override {
        return m_deliveries.knowsPc(macAddr, hostName);
    }
    QList<DeliveryEntry> audience(DateTimeValue dateTime, qint32 randam) override;
    std::vector<std::optional<DeliveryCounts>> counts(const QStringList& records) override;
    std::vector<std::optional<DeliveryCounts>>
    counts(const std::vector<std::optional<MessageKey>>& keys) override;
    qsizetype knownPcs() override { return m_deliveries.rosterSize(); }

    const DeliveryTracker& deliveries() const { return m_deliveries; }

private:
    // The delivery records learn of records the store has (DeliveryTracker::seen).
    void noteArrivals(const QStringList& records);
    void wake() const {
        if (m_wake)
            m_wake();
    }
    // The record with this time and randam in the data file, else (moved there by a backup
    // run, and known to the delivery records) in the backup file.
    std::optional<QString> findRecord(DateTimeValue dateTime, qint32 randam);
    // findRecord of each key (nullopt for no key), reading the backup file at most once.
    std::vector<std::optional<QString>>
    findRecords(const std::vector<std::optional<MessageKey>>& keys);

    const Clock& m_clock;
    const Settings m_settings;
    std::function<void()> m_wake;

    MessageStore m_store;
    DeliveryTracker m_deliveries;
    // One backup run at a time; deletions of records old enough to move wait for it.
    std::mutex m_backupMutex;
};

} // namespace qelm
