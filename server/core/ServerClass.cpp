#include "server/core/ServerClass.h"

#include "common/CallerHeaders.h"
#include "common/CommonLogging.h"
#include "common/MessageRequest.h"
#include "common/RecordCodec.h"
#include "platform/errors/Errors.h"
#include "platform/text/TextFile.h"
#include "server/core/AccessCheck.h"
#include "server/core/ArrivalOrder.h"
#include "server/core/Backup.h"
#include "server/core/MessageStore.h"
#include "server/core/PcKeyFile.h"
#include "server/core/ServerLogging.h"

#include <QScopeGuard>
#include <QSet>
#include <algorithm>
#include <cmath>

namespace qelm {
namespace {

// Set while this thread posts a record: the waiting calls hear of it only once its arrival
// is noted, so that an answer giving it is stamped after its arrival (else the delivery
// records would take it for a record that came after that answer).
thread_local bool t_posting = false;

// Why a call may not speak for the PC: the keys were not read, or it has another key or none.
QString keyRefusal(bool keysRead, bool signedCall, const PcClaim& pc) {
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

TServerClass::TServerClass(QString iniPath, const Clock& clock, const HostInfo& host)
    : m_iniPath(std::move(iniPath))
    , m_clock(clock)
    , m_host(host)
    , m_log(clock, host)
    , m_store(clock)
    , m_waits(WaitRegistry::Source{
          [this](const WaitRequest& r) {
              const QString path = dataFileName();
              const bool byCursor = r.cursor && m_store.knows(path, *r.cursor);
              WaitSelection selection =
                  m_store.arrivals(path, r.cursor, r.lastDateTime, m_clock.nowValue(), r.groupName);
              // What arrived after the cursor may have been brought into the store by another
              // thread a moment ago and not be noted yet: its arrival must come before the
              // stamps of the answers that give it.
              if (byCursor)
                  noteArrivals(selection.records);
              return selection;
          },
          [this]() -> std::optional<std::chrono::milliseconds> {
              const DateTimeValue now = m_clock.nowValue();
              const auto due = m_store.nextDue(dataFileName(), now);
              if (!due)
                  return std::nullopt;
              // Rounded up, so that the record is due when the service wakes; the day count
              // carries about a microsecond of rounding, which is not rounded up.
              return std::chrono::milliseconds(qint64(std::ceil((*due - now) * 86400000.0 - 0.01)));
          },
          // The deliveries of a slice of answers are written before the answers go out,
          // and synced once per round.
          [this] { m_deliveries.flushJournal(); },
          [this] {
              m_deliveries.syncJournal();
          }}) {
    m_store.setArrivalListener([this](const QStringList& records) {
        // Arrived when the store has them, whoever wrote them: before any answer gives them.
        noteArrivals(records);
        if (!t_posting)
            m_waits.arrived();
    });
}

ServerSettings TServerClass::settings() const {
    const std::shared_lock lock(m_settingsMutex);
    return m_settings;
}

void TServerClass::setSettings(const ServerSettings& settings) {
    {
        const std::unique_lock lock(m_settingsMutex);
        m_settings = settings;
    }
    const qint32 maxPcs = std::max(0, settings.sc_maxPcs);
    m_deliveries.setMaxPcs(std::size_t(maxPcs));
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

QString TServerClass::dataFileName() const {
    const std::shared_lock lock(m_settingsMutex);
    return m_settings.sc_dataFileName;
}

bool TServerClass::registMessage(const QStringList& MSG) {
    // The waits hear of the store's news at the end, also when the append fails (the store
    // may have found another program's records meanwhile).
    t_posting = true;
    const auto tellWaits = qScopeGuard([this] {
        t_posting = false;
        m_waits.arrived();
    });
    m_store.append(dataFileName(), MSG);
    if (const auto facts = RecordFacts::of(message_request::recordLine(MSG)))
        m_deliveries.arrived(*facts, m_clock.nowValue());
    return true;
}

QStringList TServerClass::getFullMsgList(bool reduce) {
    return m_store.records(dataFileName(), reduce);
}

bool TServerClass::DeleteMsg(DateTimeValue dateTime, qint32 randam) {
    // A backup run copies the records it moves to the backup file before the data file loses
    // them: a record it moves must not be deleted in between, or it would live on in the
    // backup file. Only records old enough to move wait for a running backup.
    const DateTimeValue cutOff = m_clock.nowValue() -
                                 datetime::days(settings().sc_dataPreservationDays) +
                                 datetime::seconds(60);
    std::unique_lock<std::mutex> run(m_backupMutex, std::defer_lock);
    if (dateTime < cutOff)
        run.lock();
    const bool removed = m_store.remove(dataFileName(), dateTime, randam);
    if (removed)
        m_deliveries.forget(RecordFacts::keyOf(dateTime, randam));
    return removed;
}

DeliveryTracker::NewPcGate TServerClass::newPcGate(const QString& caller, DateTimeValue now) {
    if (caller.isEmpty())
        return {};
    return [this, &caller, now] {
        if (m_newPcs.admit(caller, now))
            return true;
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
    // Taken before the selection: what arrived earlier is in it.
    const DateTimeValue answeredAt = m_deliveries.stamp(now);
    QStringList selected = m_store.select(dataFileName(), dateTime, now, groupName);
    // A new PC over its address's hour is answered, but enters neither the roster nor the
    // register (no connection lines in the log).
    const PcIdentity id{macAddr, hostName, ipAddr, sender, groupName};
    if (m_deliveries.answered(id, DeliveryRoster::keyOf(id),
                              CoverageSpan{dateTime, answeredAt, answeredAt, std::nullopt},
                              !selected.isEmpty(), newPcGate(caller, now)))
        registerPoll(macAddr, ipAddr, hostName, sender, now, caller);
    // On disk (as far as a killed server is concerned) before the answer goes out.
    m_deliveries.flushJournal();
    return selected;
}

void TServerClass::waitMessage(WaitRequest request, qint32 waitSeconds, WaitRegistry::Answer answer,
                               const QString& caller) {
    const DateTimeValue now = m_clock.nowValue();
    PcIdentity id{request.macAddr, request.hostName, request.ipAddr, request.sender,
                  request.groupName};
    QString key = DeliveryRoster::keyOf(id);
    const DateTimeValue calledAt = m_deliveries.stamp(now);
    // A caller that names no PC (neither MAC address nor host name: the web page) watches
    // only: it enters neither the register of active PCs nor the delivery records. Nor does
    // a new PC over its address's hour, which is answered all the same.
    const bool watcher = (request.macAddr.isEmpty() && request.hostName.isEmpty()) ||
                         !m_deliveries.contact(id, key, calledAt, newPcGate(caller, now));
    if (!watcher)
        registerPoll(request.macAddr, request.ipAddr, request.hostName, request.sender, now,
                     caller);
    // The answer gives what arrived after the cursor (or, without one the store knows, the
    // records from lastDateTime, then what arrives while the call is held).
    const bool byCursor = request.cursor && m_store.knows(dataFileName(), *request.cursor);
    const DateTimeValue from = byCursor ? request.cursor->time : request.lastDateTime;
    const DateTimeValue arrivedAfter = byCursor ? request.cursor->time : calledAt;
    const qint32 seconds = std::clamp(waitSeconds, 1, kMaxWaitSeconds);
    m_waits.wait(
        std::move(request), std::chrono::seconds(seconds),
        [this, id = std::move(id), key = std::move(key), from, calledAt, arrivedAfter,
         watcher](const std::optional<WaitSelection>& selection) {
            // Stamped after the selection: a record arriving in between counts
            // as given, and the cursor of the next wait gives it indeed.
            if (selection && !watcher)
                m_deliveries.answered(id, key,
                                      CoverageSpan{from, calledAt,
                                                   m_deliveries.stamp(m_clock.nowValue()),
                                                   arrivedAfter},
                                      !selection->records.isEmpty());
        },
        std::move(answer));
}

void TServerClass::noteArrivals(const QStringList& records) {
    if (records.isEmpty())
        return;
    std::vector<RecordFacts> facts;
    facts.reserve(std::size_t(records.size()));
    for (const QString& line : records) {
        if (auto f = RecordFacts::of(line))
            facts.push_back(std::move(*f));
    }
    m_deliveries.seen(facts, m_clock.nowValue());
}

void TServerClass::dataFileChanged() {
    if (!m_store.holdsCurrent(dataFileName()))
        m_waits.arrived();
}

void TServerClass::registerPoll(const QString& macAddr, const QString& ipAddr,
                                const QString& hostName, const QString& sender, DateTimeValue now,
                                const QString& caller) {
    // The log line is written under the register's lock, so that a PC's " Connection Start"
    // and " Connection End" lines keep the order of the register's changes.
    ActivePcRegister::Poll poll = ActivePcRegister::poll(macAddr, ipAddr, hostName, sender, now);
    std::optional<ActivePcRegister::Entry> dropped;
    const std::lock_guard lock(m_pcMutex);
    // A PC back within the hour after it ended counts as a new PC of its address: PCs that
    // come and go again and again cannot add connection lines to the log faster than
    // newPcsPerHour allows (a real PC comes back after its night, or its lunch).
    if (m_activePcs.returning(poll.key, now)) {
        if (const DeliveryTracker::NewPcGate admit = newPcGate(caller, now); admit && !admit())
            return;
    }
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
    writeLog(pcName, macAddr, ipAddr, QStringLiteral("PcCheck result:") + QString::number(code));
    return code;
}

std::optional<QString> TServerClass::checkPosting(const QString& method,
                                                  const PostingClaim& claim) {
    std::optional<QString> refusal = postingRefusal(settings(), claim);
    if (refusal) {
        const PcClaim pc = claim.pcs.value(0);
        writeLog(pc.pcName, pc.macAddr, QString(),
                 method + QStringLiteral(" refused: ") + *refusal);
        return refusal;
    }
    return checkPcKeys(method, claim.pcs, claim.pcKey);
}

std::optional<QString> TServerClass::checkPcKeys(const QString& method, const QList<PcClaim>& pcs,
                                                 const std::optional<QString>& key) {
    if (!m_pcKeysOn)
        return std::nullopt;
    const DateTimeValue now = m_clock.nowValue();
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
        return reason;
    }
    return std::nullopt;
}

void TServerClass::loadPcKeys() {
    const ServerSettings s = settings();
    auto keys = std::make_unique<PcKeyFile>(PcKeyFile::pathFor(s.sc_rosterFileName));
    keys->setMaxPcs(std::size_t(std::max(0, s.sc_maxPcs)));
    m_pcKeys = std::move(keys);
}

bool TServerClass::forgetPcKey(const QString& pc) {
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
    std::vector<ActivePcRegister::Poll> waiting;
    for (const WaitRequest& r : m_waits.waitingPcs())
        waiting.push_back(ActivePcRegister::poll(r.macAddr, r.ipAddr, r.hostName, r.sender, now));
    const std::lock_guard lock(m_pcMutex);
    // Only PCs in the register are refreshed: one left out (a new PC over its address's
    // hour) stays out, and none enters without its connection line.
    for (ActivePcRegister::Poll& poll : waiting)
        m_activePcs.refresh(poll);
    for (const ActivePcRegister::Entry& e : m_activePcs.sweep(now))
        writeLog(e.hostName, e.macAddr, e.ipAddr, e.sender + QStringLiteral(" Connection End"));
}

QString TServerClass::activePcListText() const {
    const std::lock_guard lock(m_pcMutex);
    return m_activePcs.listText();
}

QStringList TServerClass::activePcList() const {
    const std::lock_guard lock(m_pcMutex);
    return m_activePcs.lines();
}

qsizetype TServerClass::activePcCount() const {
    const std::lock_guard lock(m_pcMutex);
    return m_activePcs.size();
}

void TServerClass::backup() {
    const std::lock_guard run(m_backupMutex);
    const ServerSettings s = settings();
    const DateTimeValue now = m_clock.nowValue();
    runBackup(s, now, m_store, m_logMutex);
    // The records still in the data file keep their delivery records whatever their age.
    QSet<QString> kept;
    for (const QString& line : m_store.records(s.sc_dataFileName, false)) {
        if (const auto facts = RecordFacts::of(line))
            kept.insert(facts->key);
    }
    m_deliveries.prune(now - datetime::days(s.sc_rosterDays),
                       now - datetime::days(s.sc_backupPreservationDays), kept);
}

void TServerClass::loadDeliveries() {
    // First: a roster that cannot be read leaves the keys in force.
    loadPcKeys();
    m_deliveries.load(settings().sc_rosterFileName);
}

void TServerClass::saveDeliveries() {
    m_deliveries.save();
}

std::optional<QString> TServerClass::findRecord(DateTimeValue dateTime, qint32 randam) {
    return findRecords({MessageKey{dateTime, randam}}).front();
}

std::vector<std::optional<QString>>
TServerClass::findRecords(const std::vector<std::optional<MessageKey>>& keys) {
    std::vector<std::optional<QString>> found(keys.size());
    // Only records the delivery records know are looked for in the backup file: an unknown
    // key costs no read of that file.
    std::vector<std::size_t> backedUp;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (!keys[i])
            continue;
        found[i] = m_store.find(dataFileName(), keys[i]->dateTime, keys[i]->randam);
        if (!found[i] && m_deliveries.knows(RecordFacts::keyOf(keys[i]->dateTime, keys[i]->randam)))
            backedUp.push_back(i);
    }
    if (backedUp.empty())
        return found;
    // A backup run moving a record meanwhile has it in one of the two files when it ends.
    const std::lock_guard run(m_backupMutex);
    std::vector<std::size_t> missing;
    for (const std::size_t i : backedUp) {
        found[i] = m_store.find(dataFileName(), keys[i]->dateTime, keys[i]->randam);
        if (!found[i])
            missing.push_back(i);
    }
    const QString backupFile = settings().sc_backupFileName;
    if (missing.empty() || !text::exists(backupFile))
        return found;
    // One read of the backup file for all of them; the first record of a key counts.
    for (const QString& line : text::readLines(backupFile)) {
        const QStringList fields = tabSplit(line, TabMode::Strict);
        if (fields.value(field::Marker) != kRecordMarker)
            continue;
        const auto time = datetime::tryParse(fields.value(field::DateTime));
        bool ok = false;
        const qint32 randam = fields.value(field::Randam).toInt(&ok);
        if (!time || !ok)
            continue;
        for (const std::size_t i : missing) {
            if (!found[i] && keys[i]->dateTime == *time && keys[i]->randam == randam)
                found[i] = line;
        }
    }
    return found;
}

bool TServerClass::ackMessage(DateTimeValue dateTime, qint32 randam, const QString& macAddr,
                              const QString& hostName, const QString& sender) {
    const std::optional<QString> record = findRecord(dateTime, randam);
    const std::optional<RecordFacts> facts = record ? RecordFacts::of(*record) : std::nullopt;
    if (!facts)
        return false;
    const DeliveryTracker::Ack ack =
        m_deliveries.acknowledge(*facts, {macAddr, hostName, {}, sender, {}}, m_clock.nowValue());
    return ack == DeliveryTracker::Ack::Recorded || ack == DeliveryTracker::Ack::Repeated;
}

bool TServerClass::knowsPc(const QString& macAddr, const QString& hostName) const {
    return m_deliveries.knowsPc(macAddr, hostName);
}

QList<DeliveryEntry> TServerClass::getDeliveryList(DateTimeValue dateTime, qint32 randam) {
    const std::optional<QString> record = findRecord(dateTime, randam);
    const std::optional<RecordFacts> facts = record ? RecordFacts::of(*record) : std::nullopt;
    if (!facts)
        throw Error(QStringLiteral("no message of %1 with randam %2 in the data or backup file")
                        .arg(datetime::format(dateTime))
                        .arg(randam));
    return m_deliveries.audience(*facts);
}

std::vector<std::optional<DeliveryCounts>>
TServerClass::deliveryCounts(const QStringList& records) {
    std::vector<RecordFacts> facts;
    std::vector<std::optional<DeliveryCounts>> out(std::size_t(records.size()));
    std::vector<std::size_t> rows;
    for (qsizetype i = 0; i < records.size(); ++i) {
        if (auto f = RecordFacts::of(records[i])) {
            facts.push_back(std::move(*f));
            rows.push_back(std::size_t(i));
        }
    }
    const std::vector<DeliveryCounts> counts = m_deliveries.counts(facts);
    for (std::size_t i = 0; i < rows.size(); ++i)
        out[rows[i]] = counts[i];
    return out;
}

std::vector<std::optional<DeliveryCounts>>
TServerClass::deliveryCounts(const std::vector<std::optional<MessageKey>>& keys) {
    QStringList records;
    records.reserve(qsizetype(keys.size()));
    for (const std::optional<QString>& record : findRecords(keys))
        records.append(record.value_or(QString()));
    return deliveryCounts(records);
}

QStringList TServerClass::removeStrayTemporaries() {
    const ServerSettings s = settings();
    QStringList removed;
    const DeliveryTracker::Files delivery = DeliveryTracker::Files::of(s.sc_rosterFileName);
    for (const QString& path :
         {m_iniPath, s.sc_dataFileName, ArrivalOrder::pathFor(s.sc_dataFileName),
          s.sc_backupFileName, s.sc_logFileName, delivery.roster, delivery.arrivals, delivery.acks})
        removed += text::removeStrayTemporaries(path);
    return removed;
}

QStringList TServerClass::unwritableFiles() const {
    const ServerSettings s = settings();
    QStringList problems;
    for (const QString& path : {s.sc_dataFileName, s.sc_backupFileName, s.sc_logFileName}) {
        const QString why = text::whyNotWritable(path);
        if (!why.isEmpty())
            problems << QStringLiteral("%1 に書き込めません: %2").arg(path, why);
    }
    return problems;
}

QStringList TServerClass::MsgList(QStringList& SL) {
    sortDescending(SL);
    QStringList lines;
    lines.reserve(SL.size());
    for (const QString& record : SL)
        lines.append(serverDisplayLine(record));
    return lines;
}

bool TServerClass::writeLog(const QString& pcName, const QString& macAddr, const QString& ipAddr,
                            const QString& MSG) {
    const QString path = settings().sc_logFileName;
    try {
        const std::lock_guard lock(m_logMutex);
        m_log.append(path, pcName, macAddr, ipAddr, MSG);
        return true;
    } catch (const IoError& e) {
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
    const QString ip = m_host.ipAddress();
    const QString mac = m_host.macAddress(ip);
    const QString host = m_host.hostName();
    writeLog(host, mac, ip, MSG);
}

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
