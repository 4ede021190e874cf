/*
 * Implements the client's core object on top of its settings. Each remote operation wraps a lambda
 * over RemoteCalls and hands it to the RemoteThread through remote(). Settings move between this
 * object and the file through the ClientSettings base. Lines go to the operation log through the
 * OperationLog member, with throttled warnings. Display lines are built from tab-separated records
 * after sorting.
 */
#include "client/core/ClientLogic.h"

#include "client/core/ClientLogging.h"
#include "client/core/RemoteThread.h"
#include "common/CommonLogging.h"
#include "common/RecordCodec.h"
#include "platform/errors/Errors.h"
#include "platform/text/TextFile.h"

#include <algorithm>

namespace qelm {
namespace {

// Ascending without regard to letter case; lines equal but for case by plain comparison,
// so that the order is one total order.
struct AscendingIgnoringCase {
    // Example: "abc" sorts before "ABD" by the case-insensitive comparison; "abc" and "ABC"
    // compare equal there, so compareLines settles which of the two comes first.
    bool operator()(const QString& a, const QString& b) const {
        const int c = QString::compare(a, b, Qt::CaseInsensitive);
        return c != 0 ? c < 0 : compareLines(a, b) < 0;
    }
};

QStringList displayLines(const QStringList& records) {
    QStringList out;
    out.reserve(records.size());
    for (const QString& record : records)
        out.append(TClientLogic::clientDisplayLine(record));
    return out;
}

} // namespace

TClientLogic::TClientLogic(RemoteThread& thread, QString iniPath, const Clock& clock,
                           const HostInfo& host)
    : m_thread(thread)
    , m_iniPath(std::move(iniPath))
    , m_host(host)
    , m_log(clock, host) {
}

template <typename Op> auto TClientLogic::remote(Op op) {
    return m_thread.call(op);
}

void TClientLogic::iniFileRead() {
    // Assigning through the ClientSettings base replaces only the settings fields; ClientStatus,
    // lastDateTime, networkError, the paths and the log keep their values.
    static_cast<ClientSettings&>(*this) = ClientSettings::read(m_iniPath, m_sharedIniPaths);
}

void TClientLogic::ensurePcKey() {
    try {
        // ClientSettings::ensurePcKey stores the key only after its write succeeded, so after a
        // throw cc_PcKey stays empty and no key is sent.
        ClientSettings::ensurePcKey(m_iniPath);
    } catch (const std::exception& e) {
        qCWarning(lcClient) << "no PC key: the settings file cannot hold it:" << reasonOf(e);
    }
}

void TClientLogic::iniFileWrite() const {
    ClientSettings::write(m_iniPath, m_sharedIniPaths);
}

bool TClientLogic::registMessage(const QStringList& MSG) {
    return remote([&](RemoteCalls& r) { return r.registMessage(MSG); });
}

bool TClientLogic::DeleteMsg(DateTimeValue dateTime, qint32 randam) {
    return remote([&](RemoteCalls& r) { return r.deleteMessage(dateTime, randam); });
}

qint32 TClientLogic::pcCheck(const QString& pcName, const QString& macAddr, const QString& ipAddr) {
    // The argument orders differ: PcIdentity takes host, IP, MAC, while the remote call takes
    // name, MAC, IP. The remote call finishes before notePcCheck runs.
    return notePcCheck({pcName, ipAddr, macAddr},
                       remote([&](RemoteCalls& r) { return r.pcCheck(pcName, macAddr, ipAddr); }));
}

qint32 TClientLogic::notePcCheck(const PcIdentity& pc, std::optional<qint32> code) const {
    if (!code)
        return kPcCheckFailed;
    // The server's answer stands even when its log line cannot be written: a log file that
    // cannot be created must not turn an admitted PC into a refused one.
    try {
        // unyolog already turns a line it cannot append into false; this catch takes the IoError
        // of a log file that cannot be created.
        unyolog(pc.hostName, pc.macAddr, pc.ipAddr, QStringLiteral("PcCheck result:%1").arg(*code));
    } catch (const std::exception& e) {
        qCWarning(lcLog) << "PcCheck result not logged:" << reasonOf(e);
    }
    return *code;
}

std::optional<QStringList>
TClientLogic::getCheckMsgList(DateTimeValue dateTime, const QString& groupName,
                              const QString& macAddr, const QString& ipAddr,
                              const QString& hostName, const QString& sender) {
    return remote([&](RemoteCalls& r) {
        return r.checkMessage(dateTime, groupName, {hostName, ipAddr, macAddr}, sender);
    });
}

QStringList TClientLogic::getFullMsgList2(const QString& groupName) {
    return remote([&](RemoteCalls& r) { return r.fullMessages(groupName); });
}

bool TClientLogic::sentFromThisPc(const QString& record) const {
    return csvValue(record, field::MacAddr) == GetMACAdress(GetIpAdress());
}

std::optional<QList<DeliveryEntry>> TClientLogic::getDeliveryList(const MessageKey& message) {
    return remote([&](RemoteCalls& r) { return r.deliveryList(message); });
}

CountsAnswer TClientLogic::getDeliveryCounts(const std::vector<MessageKey>& messages) {
    return remote([&](RemoteCalls& r) { return r.deliveryCounts(messages); });
}

void TClientLogic::getGroupName(QString& text) {
    text = remote([](RemoteCalls& r) { return r.groupName(); }).value_or(text);
}

void TClientLogic::getServerTime(QString& text) {
    text = remote([](RemoteCalls& r) { return r.serverTime(); }).value_or(text);
}

bool TClientLogic::reconnect(bool open) {
    // Host and port are copied on the calling thread, so the remote thread reads no settings field
    // of this object.
    return remote([&, host = cc_HostName, port = cc_Port](RemoteCalls& r) {
        return r.reconnect(host, port, open);
    });
}

PcIdentity TClientLogic::identity() const {
    const QString ip = GetIpAdress();
    // The IP is asked once and reused for the MAC lookup, so all three fields describe the same
    // address.
    return {GetHostName(), ip, GetMACAdress(ip)};
}

ConnectionSecurity TClientLogic::connectionSecurity() const {
    const PcIdentity me = identity();
    return {cc_UseTls != 0, cc_CaFile, cc_SendToken, me.hostName, me.macAddr, cc_PcKey};
}

QStringList TClientLogic::MsgList(QStringList& SL) {
    sortDescending(SL);
    return displayLines(SL);
}

QStringList TClientLogic::MsgList2(QStringList& SL) {
    // Example: "b", "A", "a" becomes "A", "a", "b" or "a", "A", "b", depending on how compareLines
    // orders the two case variants.
    std::sort(SL.begin(), SL.end(), AscendingIgnoringCase{});
    return displayLines(SL);
}

QString TClientLogic::clientDisplayLine(const QString& recordLine) {
    const QStringList f = tabSplit(recordLine, TabMode::Strict);
    // Reading through at() gives an empty text for any field the record lacks, so a short or blank
    // line still yields a display line.
    const auto at = [&f](int i) {
        return i < f.size() ? f[i] : QString();
    };
    return kRecordMarker + at(field::DateTime) + QStringLiteral(" [") + at(field::GroupName) +
           u'/' + at(field::Keyword) + QStringLiteral("]  送信者：") + at(field::SenderName) +
           QStringLiteral("\r\n\t") + TextToMemo(at(field::MessageText));
}

void TClientLogic::backup() const {
    m_log.purge(cc_LogFileName, cc_LogDeleteDays);
}

QStringList TClientLogic::removeStrayTemporaries() const {
    QStringList removed;
    for (const QString& path : {m_iniPath, cc_LogFileName})
        removed += text::removeStrayTemporaries(path);
    return removed;
}

bool TClientLogic::unyolog(const QString& pcName, const QString& macAddr, const QString& ipAddr,
                           const QString& MSG) const {
    try {
        m_log.append(cc_LogFileName, pcName, macAddr, ipAddr, MSG);
    } catch (const OperationLog::AppendError& e) {
        // When the throttle holds the warning back, the lost line is still reported through false.
        if (const auto held = m_logWarnings.pass())
            qCWarning(lcLog) << "log line not written:" << e.message() << heldBackNote(*held);
        return false;
    }
    return true;
}

bool TClientLogic::unyolog2(const QString& MSG) const {
    const QString ip = GetIpAdress();
    return unyolog(GetHostName(), GetMACAdress(ip), ip, MSG);
}

} // namespace qelm
