#pragma once

#include "common/HostIdentity.h"
#include "common/MessageKey.h"
#include "common/OperationLog.h"
#include "platform/datetime/DateTime.h"
#include "platform/log/WarningThrottle.h"
#include "server/core/ActivePcRegister.h"
#include "server/core/DeliveryTracker.h"
#include "server/core/FileServerStore.h"
#include "server/core/NewPcQuota.h"
#include "server/core/PcKeyStore.h"
#include "server/core/PostingCheck.h"
#include "server/core/ServerSettings.h"
#include "server/core/ServerStore.h"
#include "server/core/WaitRegistry.h"

#include <QString>
#include <QStringList>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>

namespace qelm {

// The server's core object: its settings, the store (ServerStore: the data files, or a
// database shared by a cluster), the register of active PCs and the operation log. Remote calls
// arrive on worker threads and the windows and timers call from the user-interface thread. Each
// part has its own lock, so that polls (which read the data file and update the register) do not
// wait for one another or for the long work of a backup run: the settings are copied under a shared
// lock, the store keeps itself consistent, the register and the log file each have a mutex. Locks
// are taken in the order register, log; the settings lock is never held while another is taken.
class TServerClass {
public:
    explicit TServerClass(QString iniPath, const Clock& clock = SystemClock::instance(),
                          const HostInfo& host = SystemHostInfo::instance());
    TServerClass(const TServerClass&) = delete;
    TServerClass& operator=(const TServerClass&) = delete;

    const QString& iniPath() const { return m_iniPath; }
    const Clock& clock() const { return m_clock; }

    // A copy of the fourteen settings, and their replacement (for the settings window).
    ServerSettings settings() const;
    void setSettings(const ServerSettings& settings);

    void iniFileRead();
    void iniFileWrite();

    // Runs on `store` instead of the data files (a database named by databaseUrl). Call at
    // the start, after the settings and before loadDeliveries(), before the object is shared.
    void useStore(std::unique_ptr<ServerStore> store);
    // Whether the store answers now (GET /healthz).
    bool storeHealthy() { return m_store->healthy(); }
    // What the start-up output says of the store (empty for nothing).
    QString storeStartUpNote() { return m_store->startUpNote(); }

    // Message store.
    bool registMessage(const QStringList& MSG);
    QStringList getFullMsgList(bool reduce);
    bool DeleteMsg(DateTimeValue dateTime, qint32 randam);
    // `caller` is the address the call came from (empty for a call made in-process): a new
    // PC beyond newPcsPerHour of its address is answered, but enters neither the register
    // nor the roster.
    QStringList getCheckMsgList(DateTimeValue dateTime, const QString& groupName,
                                const QString& macAddr, const QString& ipAddr,
                                const QString& hostName, const QString& sender,
                                const QString& caller = {});
    // A waiting poll: registers the PC as a poll does, then answers `answer` with the records
    // of the PC's group it has not been given (by cursor, or from lastDateTime without one)
    // as soon as there are any, or with none once `waitSeconds` (clamped to 1..60) pass.
    // The answer may come on this thread, before the call returns, or on the wait service's.
    // A call with neither MAC address nor host name (the web page) is answered alike but
    // enters neither the register nor the delivery records: it is no PC.
    // Held calls are answered by the wait service thread once startWaitService() ran (the
    // HTTP service starts it), else by whoever calls waits().process().
    // `caller` as for getCheckMsgList.
    void waitMessage(WaitRequest request, qint32 waitSeconds, WaitRegistry::Answer answer,
                     const QString& caller = {});
    void startWaitService() { m_waits.start(); }
    // Another program may have changed the data file (DataFileWatcher): the held calls are
    // looked at again unless the store holds the file as it is.
    void dataFileChanged();
    // A watcher tells of the data file's changes from now on (or no longer), and has just
    // seen one: the store may then look at the file less often (MessageStore::setWatched).
    void dataFileWatched(bool watched) { m_store->watchDataFile(watched); }
    void dataFileNoticed() { m_store->dataFileNoticed(); }
    WaitRegistry& waits() { return m_waits; }
    static constexpr qint32 kMaxWaitSeconds = 60;

    // Sorts SL newest first and returns the display line of each record, in that order.
    static QStringList MsgList(QStringList& SL);

    // Access check against the allow-lists; logs "PcCheck result:<code>".
    qint32 pcCheck(const QString& pcName, const QString& macAddr, const QString& ipAddr);

    // Whether the settings let the call `method` post, delete or acknowledge (postingRefusal),
    // then checkPcKeys; a refusal by the settings is logged as "<method> refused: <reason>"
    // and returned.
    std::optional<QString> checkPosting(const QString& method, const PostingClaim& claim);

    // PC keys. With pcKeys=1 every PC a call names must come with the key bound to it (the
    // first key it showed binds, PcKeyStore); nullopt when they all do (always with
    // pcKeys=0; keys that could not be read refuse every PC). A refusal is returned and logged
    // "<method> refused: <reason>" at most once a minute per PC, with the number held back; the key
    // itself is never logged.
    std::optional<QString> checkPcKeys(const QString& method, const QList<PcClaim>& pcs,
                                       const std::optional<QString>& key);
    bool pcKeysOn() const { return m_pcKeysOn; }
    // Reads the keys beside the roster file of the settings (loadDeliveries does too). Call
    // before the object is shared.
    void loadPcKeys();
    // The operator lets a PC (its MAC address, or the host name of a PC without one) bind a
    // new key; logs "PC key forgotten: <pc>". False when it has none. Throws IoError when the
    // key file cannot be rewritten.
    bool forgetPcKey(const QString& pc);
    // The PCs with a key, in the order they were bound.
    QList<BoundPc> boundPcs() const;

    // Register of active PCs: the sweep (run every two minutes) drops PCs whose last poll is
    // more than a minute old and logs " Connection End" for each. PCs holding a waiting poll
    // count as polling now.
    void sweepActivePcList();
    // The register as list text: per PC its MAC text, "=", its entry text, CR LF.
    QString activePcListText() const;
    // The register's lines ("MAC=entry text") in order.
    QStringList activePcList() const;
    // How many PCs the register holds (for the metrics: no lines are made).
    qsizetype activePcCount() const;

    // Retention run over the data, backup and log files; then the roster drops the PCs
    // unseen for rosterDays, and the delivery records of records gone from the backup go.
    void backup();

    // Delivery coverage: who got which message and who read it (DeliveryTracker). Polls and
    // waits are tracked from construction; the files are read by loadDeliveries() (at start,
    // after the settings) and written by saveDeliveries() (sweep timer, end) and backup().
    void loadDeliveries();
    void saveDeliveries();
    // The user of a PC has seen the record with this time and randam. False when neither the
    // data nor the backup holds such a record, when the PC is not in
    // the roster (it never polled, or was left out) or the record's group does not reach it:
    // nothing is kept then. A repeated acknowledgement is true and changes nothing.
    bool ackMessage(DateTimeValue dateTime, qint32 randam, const QString& macAddr,
                    const QString& hostName, const QString& sender);
    // Whether the roster holds this PC (acknowledgements of other PCs are refused).
    bool knowsPc(const QString& macAddr, const QString& hostName) const;
    // The audience of the record with this time and randam (DeliveryTracker::audience).
    // Throws Error when neither the data file nor the backup file holds such a record.
    QList<DeliveryEntry> getDeliveryList(DateTimeValue dateTime, qint32 randam);
    // The counts of each record line's audience; nullopt for a line whose time or randam
    // cannot be read.
    std::vector<std::optional<DeliveryCounts>> deliveryCounts(const QStringList& records);
    // The counts of the records with these keys (found as getDeliveryList finds them), in
    // order; nullopt for no key or a key of no record.
    std::vector<std::optional<DeliveryCounts>>
    deliveryCounts(const std::vector<std::optional<MessageKey>>& keys);
    // The delivery records of the data files (when the server runs on them).
    const DeliveryTracker& deliveries() const { return m_files->deliveries(); }
    // How many PCs the roster holds (for the metrics).
    qsizetype knownPcCount() { return m_store->knownPcs(); }
    // Removes the temporary files that a killed run's writes left beside the settings, data,
    // backup and log files; returns their paths. For the start, before anything writes.
    QStringList removeStrayTemporaries();
    // Why the data, backup or log file (or its folder, which rewrites need) cannot be
    // written, one text per file that cannot; empty when all can.
    QStringList unwritableFiles() const;

    // Operation log. A line that cannot be written is lost and the result is false:
    // delivering messages matters more than one log line.
    bool unyolog(const QString& pcName, const QString& macAddr, const QString& ipAddr,
                 const QString& MSG);
    void unyolog2(const QString& MSG);

    // Codec and host identity, offered on the object as both programs do.
    static QString MemoToText(const QString& aMemo);
    static QString TextToMemo(const QString& aText);
    static QString csvValue(const QString& str, int n);
    QString GetHostName() const { return m_host.hostName(); }
    QString GetIpAdress() const { return m_host.ipAddress(); }
    QString GetMACAdress(const QString& IPAddress) const { return m_host.macAddress(IPAddress); }

private:
    // Enters the polling PC into the register of active PCs, after a successful selection,
    // on every poll.
    void registerPoll(const QString& macAddr, const QString& ipAddr, const QString& hostName,
                      const QString& sender, DateTimeValue now, const QString& caller);
    // Lets a PC the roster does not know in while its address has new PCs left this hour.
    ServerStore::NewPcGate newPcGate(const QString& caller, DateTimeValue now);
    bool writeLog(const QString& pcName, const QString& macAddr, const QString& ipAddr,
                  const QString& MSG);
    // The register of the PCs active on any server of a cluster; nullopt when this server's
    // own register is the list.
    std::optional<ActivePcRegister> clusterRegister() const;

    const QString m_iniPath;
    const Clock& m_clock;
    const HostInfo& m_host;
    const OperationLog m_log;

    mutable std::shared_mutex m_settingsMutex;
    ServerSettings m_settings;

    mutable std::mutex m_pcMutex;
    ActivePcRegister m_activePcs;

    // The data files, and the store in use: they, or the one useStore() gave. Declared before
    // the wait registry, whose last answers they record and which they tell of arrivals.
    std::unique_ptr<FileServerStore> m_files;
    std::unique_ptr<ServerStore> m_other;
    ServerStore* m_store = nullptr;
    // New PCs per address and hour (newPcsPerHour); refusals warned of once a minute.
    NewPcQuota m_newPcs;
    WarningThrottle m_newPcWarnings;

    WaitRegistry m_waits;

    // Appends to the log file, and the last step of its purge.
    std::mutex m_logMutex;
    // A log file that cannot be written fails every poll: warned of once a minute.
    WarningThrottle m_logWarnings;
    // One backup run at a time.
    std::mutex m_backupMutex;

    // Set by loadPcKeys, before the object is shared.
    std::unique_ptr<PcKeyStore> m_pcKeys;
    std::atomic<bool> m_pcKeysOn{false};
    // Key refusals logged once a minute per PC (only PCs with a key are refused: at most
    // maxPcs of them).
    std::mutex m_keyWarningsMutex;
    std::map<QString, WarningThrottle> m_keyWarnings;
};

} // namespace qelm
