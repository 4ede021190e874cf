#include "server/core/ServerClass.h"

#include "common/RecordCodec.h"
#include "platform/text/TextFile.h"
#include "server/core/AccessCheck.h"
#include "server/core/Backup.h"
#include "server/core/MessageStore.h"

#include <algorithm>
#include <cmath>

namespace qelm {

TServerClass::TServerClass(QString iniPath, const Clock& clock, const HostInfo& host)
    : m_iniPath(std::move(iniPath))
    , m_clock(clock)
    , m_host(host)
    , m_log(clock, host)
    , m_store(clock)
    , m_waits(WaitRegistry::Source{
          [this](const WaitRequest& r) {
              const MessageStore::Arrivals a = m_store.arrivals(
                  dataFileName(), r.cursor, r.lastDateTime, m_clock.nowValue(), r.groupName);
              return WaitSelection{a.records, a.next};
          },
          [this]() -> std::optional<std::chrono::milliseconds> {
              const DateTimeValue now = m_clock.nowValue();
              const auto due = m_store.nextDue(dataFileName(), now);
              if (!due)
                  return std::nullopt;
              // Rounded up, so that the record is due when the service wakes; the day count
              // carries about a microsecond of rounding, which is not rounded up.
              return std::chrono::milliseconds(qint64(std::ceil((*due - now) * 86400000.0 - 0.01)));
          }}) {
    m_store.setArrivalListener([this] { m_waits.arrived(); });
}

ServerSettings TServerClass::settings() const {
    const std::shared_lock lock(m_settingsMutex);
    return m_settings;
}

void TServerClass::setSettings(const ServerSettings& settings) {
    const std::unique_lock lock(m_settingsMutex);
    m_settings = settings;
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
    m_store.append(dataFileName(), MSG);
    return true;
}

QStringList TServerClass::getFullMsgList(bool reduce) {
    return m_store.records(dataFileName(), reduce);
}

bool TServerClass::DeleteMsg(DateTimeValue dateTime, qint32 randam) {
    return m_store.remove(dataFileName(), dateTime, randam);
}

QStringList TServerClass::getCheckMsgList(DateTimeValue dateTime, const QString& groupName,
                                          const QString& macAddr, const QString& ipAddr,
                                          const QString& hostName, const QString& sender) {
    const DateTimeValue now = m_clock.nowValue();
    QStringList selected = m_store.select(dataFileName(), dateTime, now, groupName);
    registerPoll(macAddr, ipAddr, hostName, sender, now);
    return selected;
}

void TServerClass::waitMessage(WaitRequest request, qint32 waitSeconds,
                               WaitRegistry::Answer answer) {
    registerPoll(request.macAddr, request.ipAddr, request.hostName, request.sender,
                 m_clock.nowValue());
    const qint32 seconds = std::clamp(waitSeconds, 1, kMaxWaitSeconds);
    m_waits.wait(std::move(request), std::chrono::seconds(seconds), std::move(answer));
}

void TServerClass::registerPoll(const QString& macAddr, const QString& ipAddr,
                                const QString& hostName, const QString& sender, DateTimeValue now) {
    // The log line is written under the register's lock, so that a PC's " Connection Start"
    // and " Connection End" lines keep the order of the register's changes.
    ActivePcRegister::Poll poll = ActivePcRegister::poll(macAddr, ipAddr, hostName, sender, now);
    const std::lock_guard lock(m_pcMutex);
    if (m_activePcs.update(poll))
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

void TServerClass::sweepActivePcList() {
    const DateTimeValue now = m_clock.nowValue();
    std::vector<ActivePcRegister::Poll> waiting;
    for (const WaitRequest& r : m_waits.waitingPcs())
        waiting.push_back(ActivePcRegister::poll(r.macAddr, r.ipAddr, r.hostName, r.sender, now));
    const std::lock_guard lock(m_pcMutex);
    for (ActivePcRegister::Poll& poll : waiting)
        m_activePcs.update(poll);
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

void TServerClass::backup() {
    const std::lock_guard run(m_backupMutex);
    runBackup(settings(), m_clock.nowValue(), m_store, m_logMutex);
}

QStringList TServerClass::removeStrayTemporaries() {
    const ServerSettings s = settings();
    QStringList removed;
    for (const QString& path :
         {m_iniPath, s.sc_dataFileName, s.sc_backupFileName, s.sc_logFileName})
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
    } catch (const IoError&) {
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
