#include "server/core/ServerClass.h"

#include "common/RecordCodec.h"
#include "server/core/AccessCheck.h"
#include "server/core/Backup.h"
#include "server/core/MessageStore.h"

namespace qelm {

TServerClass::TServerClass(QString iniPath, const Clock& clock, const HostInfo& host)
    : m_iniPath(std::move(iniPath))
    , m_clock(clock)
    , m_host(host)
    , m_log(clock, host) {
}

ServerSettings TServerClass::settings() const {
    const std::lock_guard lock(m_mutex);
    return m_settings;
}

void TServerClass::setSettings(const ServerSettings& settings) {
    const std::lock_guard lock(m_mutex);
    m_settings = settings;
}

void TServerClass::iniFileRead() {
    ServerSettings read = ServerSettings::read(m_iniPath);
    const std::lock_guard lock(m_mutex);
    m_settings = std::move(read);
}

void TServerClass::iniFileWrite() {
    settings().write(m_iniPath);
}

bool TServerClass::registMessage(const QStringList& MSG) {
    const std::lock_guard lock(m_mutex);
    MessageStore(m_settings.sc_dataFileName, m_clock).append(MSG);
    return true;
}

QStringList TServerClass::getFullMsgList(bool reduce) {
    const std::lock_guard lock(m_mutex);
    return MessageStore(m_settings.sc_dataFileName, m_clock).records(reduce);
}

bool TServerClass::DeleteMsg(DateTimeValue dateTime, qint32 randam) {
    const std::lock_guard lock(m_mutex);
    return MessageStore(m_settings.sc_dataFileName, m_clock).remove(dateTime, randam);
}

QStringList TServerClass::getCheckMsgList(DateTimeValue dateTime, const QString& groupName,
                                          const QString& macAddr, const QString& ipAddr,
                                          const QString& hostName, const QString& sender) {
    const std::lock_guard lock(m_mutex);
    QStringList selected =
        MessageStore(m_settings.sc_dataFileName, m_clock).select(dateTime, groupName);
    registerPoll(macAddr, ipAddr, hostName, sender);
    return selected;
}

void TServerClass::registerPoll(const QString& macAddr, const QString& ipAddr,
                                const QString& hostName, const QString& sender) {
    if (m_activePcs.update(macAddr, ipAddr, hostName, sender, m_clock.nowValue()))
        writeLog(hostName, macAddr, ipAddr, sender + QStringLiteral(" Connection Start"));
}

qint32 TServerClass::pcCheck(const QString& pcName, const QString& macAddr, const QString& ipAddr) {
    const std::lock_guard lock(m_mutex);
    const qint32 code = accessCheckCode(
        pcName, macAddr, m_settings.sc_pcNameCheck != 0, m_settings.sc_pcCheckFileName,
        m_settings.sc_macAddrCheck != 0, m_settings.sc_macAddrCheckFileName);
    writeLog(pcName, macAddr, ipAddr, QStringLiteral("PcCheck result:") + QString::number(code));
    return code;
}

void TServerClass::sweepActivePcList() {
    const std::lock_guard lock(m_mutex);
    for (const ActivePcRegister::Entry& e : m_activePcs.sweep(m_clock.nowValue()))
        writeLog(e.hostName, e.macAddr, e.ipAddr, e.sender + QStringLiteral(" Connection End"));
}

QString TServerClass::activePcListText() const {
    const std::lock_guard lock(m_mutex);
    return m_activePcs.listText();
}

QStringList TServerClass::activePcList() const {
    const std::lock_guard lock(m_mutex);
    return m_activePcs.lines();
}

void TServerClass::backup() {
    const std::lock_guard lock(m_mutex);
    runBackup(m_settings, m_clock.nowValue(), m_log);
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
    try {
        m_log.append(m_settings.sc_logFileName, pcName, macAddr, ipAddr, MSG);
        return true;
    } catch (const IoError&) {
        return false;
    }
}

bool TServerClass::unyolog(const QString& pcName, const QString& macAddr, const QString& ipAddr,
                           const QString& MSG) {
    const std::lock_guard lock(m_mutex);
    return writeLog(pcName, macAddr, ipAddr, MSG);
}

void TServerClass::unyolog2(const QString& MSG) {
    const QString ip = m_host.ipAddress();
    const QString mac = m_host.macAddress(ip);
    const QString host = m_host.hostName();
    const std::lock_guard lock(m_mutex);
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
