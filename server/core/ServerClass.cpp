/*
 * Runs the server's operations over shared pieces: settings behind a shared mutex, a store of
 * records and deliveries (file-backed unless useStore replaces it), a WaitRegistry for long polls,
 * the active-PC register behind m_pcMutex, the PC keys and the log. Polls and waits go through the
 * store first, and registerPoll then updates the register and writes the connection lines.
 * Changing calls pass checkPosting, which applies the settings and then the keys. The store's wake
 * callback tells waiting callers that records arrived, and writeLog serializes log appends under
 * m_logMutex.
 */
#include "server/core/ServerClass.h"

#include "common/CallerHeaders.h"
#include "common/CommonLogging.h"
#include "common/RecordCodec.h"
#include "platform/errors/Errors.h"
#include "platform/text/TextFile.h"
#include "server/core/AccessCheck.h"
#include "server/core/Backup.h"
#include "server/core/ServerLogging.h"

#include <algorithm>
#include <cmath>

namespace qelm {
namespace {

// Why a call may not speak for the PC: the keys were not read, or it has another key or none.
QString keyRefusal(bool keysRead, bool signedCall, const PcClaim& pc) {
    // Unreadable keys are reported first. Otherwise the refusal is either a call signed with a
    // different key or a call that carries none.
    if (!keysRead)
        return QStringLiteral("the PC keys could not be read at the server's start");
    if (signedCall)
        return QStringLiteral("the PC \"%1\" (%2) signs its calls with another key (header "
                              "X-Qelm-Pc-Key)")
            .arg(pc.pcName, pc.macAddr);
    return QStringLiteral("the PC \"%1\" (%2) signs its calls with a key (header "
                          "X-Qelm-Pc-Key): this call has none")
        .arg(pc.pcName, pc.macAddr);
}

} // namespace

// The file store reads settings through these callbacks each time, so it sees later changes. The
// wait source goes through m_store on every call, so a store set by useStore is used from then on.
TServerClass::TServerClass(QString iniPath, const Clock& clock, const HostInfo& host)
    : m_iniPath(std::move(iniPath))
    , m_clock(clock)
    , m_host(host)
    , m_log(clock, host)
    , m_files(std::make_unique<FileServerStore>(
          clock, FileServerStore::Settings{[this] { return settings(); },
                                           [this] {
                                               // Only the data file name is read under the shared
                                               // lock, instead of copying all the settings.
                                               const std::shared_lock lock(m_settingsMutex);
                                               return m_settings.sc_dataFileName;
                                           }}))
    , m_store(m_files.get())
    , m_waits(WaitRegistry::Source{[this](const WaitRequest& r) { return m_store->select(r); },
                                   [this]() -> std::optional<std::chrono::milliseconds> {
                                       const DateTimeValue now = m_clock.nowValue();
                                       const auto due = m_store->nextDue(now);
                                       if (!due)
                                           return std::nullopt;
                                       // Rounded up, so that the record is due when the service
                                       // wakes; the day count carries about a microsecond of
                                       // rounding, which is not rounded up.
                                       return std::chrono::milliseconds(
                                           qint64(std::ceil((*due - now) * 86400000.0 - 0.01)));
                                   },
                                   [this] { m_store->answersNoted(); },
                                   [this] {
                                       m_store->roundAnswered();
                                   }}) {
    m_files->setWake([this] { m_waits.arrived(); });
}

// The wake and the PC limit are set on the new store before m_store points at it. m_files stays
// owned but is no longer asked.
void TServerClass::useStore(std::unique_ptr<ServerStore> store) {
    store->setWake([this] { m_waits.arrived(); });
    // A negative sc_maxPcs counts as 0.
    store->setMaxPcs(std::size_t(std::max(0, settings().sc_maxPcs)));
    m_other = std::move(store);
    m_store = m_other.get();
}

ServerSettings TServerClass::settings() const {
    const std::shared_lock lock(m_settingsMutex);
    return m_settings;
}

// The settings are swapped under the exclusive lock. Each limit is then pushed to the store, the
// new-PC limiter, the keys and the register, and m_pcKeysOn decides whether checkPcKeys runs.
void TServerClass::setSettings(const ServerSettings& settings) {
    {
        const std::unique_lock lock(m_settingsMutex);
        m_settings = settings;
    }
    const qint32 maxPcs = std::max(0, settings.sc_maxPcs);
    m_store->setMaxPcs(std::size_t(maxPcs));
    m_newPcs.setPerHour(settings.sc_newPcsPerHour);
    m_pcKeysOn = settings.sc_pcKeys != 0;
    if (m_pcKeys)
        m_pcKeys->setMaxPcs(std::size_t(maxPcs));
    const std::lock_guard lock(m_pcMutex);
    m_activePcs.setMaxPcs(maxPcs);
}

void TServerClass::iniFileRead() {
    setSettings(ServerSettings::read(m_iniPath));
}

void TServerClass::iniFileWrite() {
    settings().write(m_iniPath);
}

bool TServerClass::registMessage(const QStringList& MSG) {
    m_store->post(MSG);
    return true;
}

QStringList TServerClass::getFullMsgList(bool reduce) {
    return m_store->records(reduce);
}

bool TServerClass::DeleteMsg(DateTimeValue dateTime, qint32 randam) {
    return m_store->remove(dateTime, randam);
}

// Returns no gate when the caller is unknown or no hourly limit is set, so every new PC is let in.
ServerStore::NewPcGate TServerClass::newPcGate(const QString& caller, DateTimeValue now) {
    if (caller.isEmpty() || !m_newPcs.limits())
        return {};
    // The gate holds `caller` by reference, so it must be called while that string lives, as it is
    // within the calling methods here.
    return [this, &caller, now] {
        if (m_newPcs.admit(caller, now))
            return true;
        // The throttle keeps these warnings rare. When one goes out, the count of warnings held
        // back is added.
        if (const auto held = m_newPcWarnings.pass()) {
            qCWarning(lcDelivery).noquote()
                << "a new PC from" << caller
                << "left out of the roster: newPcsPerHour reached" +
                       (*held > 0 ? u' ' + heldBackNote(*held) : QString());
        }
        return false;
    };
}

QStringList TServerClass::getCheckMsgList(DateTimeValue dateTime, const QString& groupName,
                                          const QString& macAddr, const QString& ipAddr,
                                          const QString& hostName, const QString& sender,
                                          const QString& caller) {
    const DateTimeValue now = m_clock.nowValue();
    // A new PC over its address's hour is answered, but enters neither the roster nor the
    // register (no connection lines in the log).
    ServerStore::Poll poll = m_store->poll({macAddr, hostName, ipAddr, sender, groupName}, dateTime,
                                           newPcGate(caller, now));
    if (poll.admitted)
        registerPoll(macAddr, ipAddr, hostName, sender, now, caller);
    return std::move(poll.records);
}

void TServerClass::waitMessage(WaitRequest request, qint32 waitSeconds, WaitRegistry::Answer answer,
                               const QString& caller) {
    const DateTimeValue now = m_clock.nowValue();
    // A caller that names no PC (neither MAC address nor host name: the web page) watches
    // only: it enters neither the register of active PCs nor the delivery records. Nor does
    // a new PC over its address's hour, which is answered all the same.
    const bool watcher = request.macAddr.isEmpty() && request.hostName.isEmpty();
    ServerStore::Wait wait = m_store->beginWait(request, watcher, newPcGate(caller, now));
    if (wait.admitted)
        registerPoll(request.macAddr, request.ipAddr, request.hostName, request.sender, now,
                     caller);
    // The wait is held between 1 and kMaxWaitSeconds. A request for 0 seconds waits 1.
    const qint32 seconds = std::clamp(waitSeconds, 1, kMaxWaitSeconds);
    m_waits.wait(std::move(request), std::chrono::seconds(seconds), std::move(wait.note),
                 std::move(answer));
}

// Waiting callers are woken only when the store reports a change.
void TServerClass::dataFileChanged() {
    if (m_store->dataFileChanged())
        m_waits.arrived();
}

void TServerClass::registerPoll(const QString& macAddr, const QString& ipAddr,
                                const QString& hostName, const QString& sender, DateTimeValue now,
                                const QString& caller) {
    // The log line is written under the register's lock, so that a PC's " Connection Start"
    // and " Connection End" lines keep the order of the register's changes.
    ActivePcRegister::Poll poll = ActivePcRegister::poll(macAddr, ipAddr, hostName, sender, now);
    m_store->polled(poll);
    std::optional<ActivePcRegister::Entry> dropped;
    const std::lock_guard lock(m_pcMutex);
    // A PC back within the hour after it ended counts as a new PC of its address: PCs that
    // come and go again and again cannot add connection lines to the log faster than
    // newPcsPerHour allows (a real PC comes back after its night, or its lunch).
    if (m_activePcs.returning(poll.key, now)) {
        // A refused returning PC is neither updated nor logged.
        if (const ServerStore::NewPcGate admit = newPcGate(caller, now); admit && !admit())
            return;
    }
    // No log lines are written when the update reports no change to record.
    if (!m_activePcs.update(poll, &dropped))
        return;
    // A full register made room: the PC it dropped ends as a sweep would end it.
    if (dropped)
        writeLog(dropped->hostName, dropped->macAddr, dropped->ipAddr,
                 dropped->sender + QStringLiteral(" Connection End"));
    writeLog(hostName, macAddr, ipAddr, sender + QStringLiteral(" Connection Start"));
}

qint32 TServerClass::pcCheck(const QString& pcName, const QString& macAddr, const QString& ipAddr) {
    const ServerSettings s = settings();
    const qint32 code =
        accessCheckCode(pcName, macAddr, s.sc_pcNameCheck != 0, s.sc_pcCheckFileName,
                        s.sc_macAddrCheck != 0, s.sc_macAddrCheckFileName);
    // Every check result is logged, whatever the code.
    writeLog(pcName, macAddr, ipAddr, QStringLiteral("PcCheck result:") + QString::number(code));
    return code;
}

std::optional<QString> TServerClass::checkPosting(const QString& method,
                                                  const PostingClaim& claim) {
    std::optional<QString> refusal = postingRefusal(settings(), claim);
    if (refusal) {
        // value(0) gives an empty PcClaim when the call named no PC, so the log line then carries
        // no name.
        const PcClaim pc = claim.pcs.value(0);
        writeLog(pc.pcName, pc.macAddr, QString(),
                 method + QStringLiteral(" refused: ") + *refusal);
        return refusal;
    }
    // Keys are checked only after the settings admit the call.
    return checkPcKeys(method, claim.pcs, claim.pcKey);
}

std::optional<QString> TServerClass::checkPcKeys(const QString& method, const QList<PcClaim>& pcs,
                                                 const std::optional<QString>& key) {
    if (!m_pcKeysOn)
        return std::nullopt;
    const DateTimeValue now = m_clock.nowValue();
    // The web page's key is computed once and compared with each named PC's key.
    static const QString webPageKey =
        DeliveryRoster::keyOf(QString(), QString::fromLatin1(kWebPagePcName));
    for (const PcClaim& pc : pcs) {
        // A call that names no PC, or the web page (which is none), has no key to match.
        if ((pc.macAddr.isEmpty() && pc.pcName.isEmpty()) ||
            DeliveryRoster::keyOf(pc.macAddr, pc.pcName) == webPageKey)
            continue;
        // Keys that could not be read bind nothing and let no one speak for a PC.
        if (m_pcKeys && admits(m_pcKeys->check(pc.macAddr, pc.pcName, key, now)))
            continue;
        const QString reason = keyRefusal(m_pcKeys != nullptr, key.has_value(), pc);
        std::optional<unsigned> held;
        {
            const std::lock_guard lock(m_keyWarningsMutex);
            // A throttle is created for each PC on its first refusal and kept, under
            // m_keyWarningsMutex, so repeated refusals of one PC are logged only now and then.
            const auto throttle =
                m_keyWarnings.try_emplace(DeliveryRoster::keyOf(pc.macAddr, pc.pcName)).first;
            // The server's clock, so that tests set the time.
            held = throttle->second.pass(
                WarningThrottle::Time(std::chrono::milliseconds(qint64(now * 86400000.0))));
        }
        if (held)
            writeLog(pc.pcName, pc.macAddr, QString(),
                     method + QStringLiteral(" refused: ") + reason +
                         (*held > 0 ? u' ' + heldBackNote(*held) : QString()));
        // The first PC refused ends the check, even when its log line was held back.
        return reason;
    }
    return std::nullopt;
}

void TServerClass::loadPcKeys() {
    const ServerSettings s = settings();
    // The new keys get their limit before they replace the old ones.
    std::unique_ptr<PcKeyStore> keys = m_store->openPcKeys(s);
    keys->setMaxPcs(std::size_t(std::max(0, s.sc_maxPcs)));
    m_pcKeys = std::move(keys);
}

bool TServerClass::forgetPcKey(const QString& pc) {
    // Returns false when the keys were not read or the PC was not known to them. A success is
    // logged under this server's own name.
    if (!m_pcKeys || !m_pcKeys->forget(pc))
        return false;
    unyolog2(QStringLiteral("PC key forgotten: ") + pc);
    return true;
}

QList<BoundPc> TServerClass::boundPcs() const {
    return m_pcKeys ? m_pcKeys->list() : QList<BoundPc>();
}

void TServerClass::sweepActivePcList() {
    const DateTimeValue now = m_clock.nowValue();
    // The waiting requests are read before the register's lock is taken. Refreshing them keeps PCs
    // that sit in a long poll from being swept.
    std::vector<ActivePcRegister::Poll> waiting;
    for (const WaitRequest& r : m_waits.waitingPcs())
        waiting.push_back(ActivePcRegister::poll(r.macAddr, r.ipAddr, r.hostName, r.sender, now));
    const std::lock_guard lock(m_pcMutex);
    // Only PCs in the register are refreshed: one left out (a new PC over its address's
    // hour) stays out, and none enters without its connection line.
    for (ActivePcRegister::Poll& poll : waiting)
        m_activePcs.refresh(poll);
    // Each entry the sweep ends gets its " Connection End" line.
    for (const ActivePcRegister::Entry& e : m_activePcs.sweep(now))
        writeLog(e.hostName, e.macAddr, e.ipAddr, e.sender + QStringLiteral(" Connection End"));
}

std::optional<ActivePcRegister> TServerClass::clusterRegister() const {
    // nullopt from the store means it keeps no shared list, and the local register is used
    // instead.
    std::optional<QList<ActivePcRegister::Entry>> entries = m_store->activePcs(m_clock.nowValue());
    if (!entries)
        return std::nullopt;
    ActivePcRegister listed;
    // Each entry is rebuilt with its own time and name, so the listing shows them as the store
    // holds them.
    for (const ActivePcRegister::Entry& e : *entries) {
        ActivePcRegister::Poll poll =
            ActivePcRegister::poll(e.macAddr, e.ipAddr, e.hostName, e.sender, e.time);
        poll.entry.name = e.name;
        listed.update(poll);
    }
    return listed;
}

QString TServerClass::activePcListText() const {
    // The three listings prefer the store's register over the local one.
    if (const std::optional<ActivePcRegister> cluster = clusterRegister())
        return cluster->listText();
    const std::lock_guard lock(m_pcMutex);
    return m_activePcs.listText();
}

QStringList TServerClass::activePcList() const {
    if (const std::optional<ActivePcRegister> cluster = clusterRegister())
        return cluster->lines();
    const std::lock_guard lock(m_pcMutex);
    return m_activePcs.lines();
}

qsizetype TServerClass::activePcCount() const {
    if (const std::optional<ActivePcRegister> cluster = clusterRegister())
        return cluster->size();
    const std::lock_guard lock(m_pcMutex);
    return m_activePcs.size();
}

void TServerClass::backup() {
    // m_backupMutex keeps two backups from running at once. purgeLog gets m_logMutex so that it
    // does not overlap writeLog.
    const std::lock_guard run(m_backupMutex);
    const ServerSettings s = settings();
    const DateTimeValue now = m_clock.nowValue();
    m_store->retain(s, now);
    purgeLog(s, now, m_logMutex);
}

void TServerClass::loadDeliveries() {
    // First: a roster that cannot be read leaves the keys in force.
    loadPcKeys();
    m_store->load(settings());
}

void TServerClass::saveDeliveries() {
    m_store->save();
}

bool TServerClass::ackMessage(DateTimeValue dateTime, qint32 randam, const QString& macAddr,
                              const QString& hostName, const QString& sender) {
    // Only the MAC address, host name and sender identify the acknowledging PC. The other two
    // fields stay empty.
    return m_store->acknowledge(dateTime, randam, {macAddr, hostName, {}, sender, {}});
}

bool TServerClass::knowsPc(const QString& macAddr, const QString& hostName) const {
    return m_store->knowsPc(macAddr, hostName);
}

QList<DeliveryEntry> TServerClass::getDeliveryList(DateTimeValue dateTime, qint32 randam) {
    return m_store->audience(dateTime, randam);
}

std::vector<std::optional<DeliveryCounts>>
TServerClass::deliveryCounts(const QStringList& records) {
    return m_store->counts(records);
}

std::vector<std::optional<DeliveryCounts>>
TServerClass::deliveryCounts(const std::vector<std::optional<MessageKey>>& keys) {
    return m_store->counts(keys);
}

QStringList TServerClass::removeStrayTemporaries() {
    const ServerSettings s = settings();
    QStringList removed;
    // The ini file, the store's files and the log are each cleared of stray temporaries, and the
    // removed paths are collected.
    for (const QString& path :
         QStringList{m_iniPath} + m_store->files(s) + QStringList{s.sc_logFileName})
        removed += text::removeStrayTemporaries(path);
    return removed;
}

QStringList TServerClass::unwritableFiles() const {
    const ServerSettings s = settings();
    QStringList problems;
    for (const QString& path : m_store->writtenFiles(s) + QStringList{s.sc_logFileName}) {
        const QString why = text::whyNotWritable(path);
        // An empty reason means the file can be written.
        if (!why.isEmpty())
            problems << QStringLiteral("%1 に書き込めません: %2").arg(path, why);
    }
    return problems;
}

QStringList TServerClass::MsgList(QStringList& SL) {
    // SL is sorted in place, so the caller's list changes too.
    sortDescending(SL);
    QStringList lines;
    lines.reserve(SL.size());
    for (const QString& record : SL)
        lines.append(serverDisplayLine(record));
    return lines;
}

bool TServerClass::writeLog(const QString& pcName, const QString& macAddr, const QString& ipAddr,
                            const QString& MSG) {
    // The log path is read before the lock, so a settings change takes effect at the next line.
    const QString path = settings().sc_logFileName;
    try {
        const std::lock_guard lock(m_logMutex);
        m_log.append(path, pcName, macAddr, ipAddr, MSG);
        return true;
    } catch (const IoError& e) {
        // A failed write returns false instead of throwing, and its warning is throttled.
        if (const auto held = m_logWarnings.pass())
            qCWarning(lcLog) << "log line not written:" << e.message() << heldBackNote(*held);
        return false;
    }
}

bool TServerClass::unyolog(const QString& pcName, const QString& macAddr, const QString& ipAddr,
                           const QString& MSG) {
    return writeLog(pcName, macAddr, ipAddr, MSG);
}

void TServerClass::unyolog2(const QString& MSG) {
    // The IP address is found first because the MAC address is looked up by it.
    const QString ip = m_host.ipAddress();
    const QString mac = m_host.macAddress(ip);
    const QString host = m_host.hostName();
    writeLog(host, mac, ip, MSG);
}

// These three forward to the free functions of the same name.
QString TServerClass::MemoToText(const QString& aMemo) {
    return qelm::MemoToText(aMemo);
}
QString TServerClass::TextToMemo(const QString& aText) {
    return qelm::TextToMemo(aText);
}
QString TServerClass::csvValue(const QString& str, int n) {
    return qelm::csvValue(str, n);
}

} // namespace qelm
