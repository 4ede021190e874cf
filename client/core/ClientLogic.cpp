#include "client/core/ClientLogic.h"

#include "client/core/ServerMethodsClient.h"
#include "common/NameValueList.h"
#include "common/RecordCodec.h"

#include <algorithm>

namespace qelm {
namespace {

// Runs one remote operation; any failure gives `failure` instead.
template <typename T, typename Call> T orFailure(T failure, Call&& call) {
    try {
        return call();
    } catch (const std::exception&) {
        return failure;
    }
}

// Ascending without regard to letter case; lines equal but for case by plain comparison,
// so that the order is one total order.
struct AscendingIgnoringCase {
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

TClientLogic::TClientLogic(ServerConnection& connection, QString iniPath, const Clock& clock,
                           const HostInfo& host)
    : m_connection(connection)
    , m_iniPath(std::move(iniPath))
    , m_host(host)
    , m_log(clock, host) {
}

void TClientLogic::iniFileRead() {
    static_cast<ClientSettings&>(*this) = ClientSettings::read(m_iniPath);
}

void TClientLogic::iniFileWrite() const {
    ClientSettings::write(m_iniPath);
}

bool TClientLogic::registMessage(const QStringList& MSG) {
    return orFailure(false, [&] {
        m_connection.open();
        TServerMethods1Client proxy(m_connection);
        return proxy.registMessage(listText(MSG));
    });
}

bool TClientLogic::DeleteMsg(DateTimeValue dateTime, qint32 randam) {
    return orFailure(false, [&] {
        TServerMethods1Client proxy(m_connection);
        return proxy.deleteMessage(dateTime, randam);
    });
}

qint32 TClientLogic::pcCheck(const QString& pcName, const QString& macAddr, const QString& ipAddr) {
    const auto code = orFailure<std::optional<qint32>>(std::nullopt, [&] {
        m_connection.open();
        TServerMethods1Client proxy(m_connection);
        return proxy.pcCheck(pcName, macAddr, ipAddr);
    });
    if (!code)
        return kPcCheckFailed;
    // The server's answer stands even when its log line cannot be written: a log file that
    // cannot be created must not turn an admitted PC into a refused one.
    try {
        unyolog(pcName, macAddr, ipAddr, QStringLiteral("PcCheck result:%1").arg(*code));
    } catch (const std::exception&) {
    }
    return *code;
}

std::optional<QStringList>
TClientLogic::getCheckMsgList(DateTimeValue dateTime, const QString& groupName,
                              const QString& macAddr, const QString& ipAddr,
                              const QString& hostName, const QString& sender) {
    return orFailure<std::optional<QStringList>>(std::nullopt, [&] {
        m_connection.open();
        TServerMethods1Client proxy(m_connection);
        return splitLines(
            proxy.checkMessage(dateTime, groupName, macAddr, ipAddr, hostName, sender));
    });
}

QStringList TClientLogic::getFullMsgList2(const QString& groupName) {
    const QStringList all = orFailure(QStringList(), [&] {
        TServerMethods1Client proxy(m_connection);
        return splitLines(proxy.getFullMessage());
    });
    if (groupName.isEmpty() || groupName == kAllGroups)
        return all;
    QStringList kept;
    for (const QString& record : all) {
        const QString group = csvValue(record, field::GroupName);
        if (group == groupName || group == kAllGroups || group.isEmpty())
            kept.append(record);
    }
    return kept;
}

void TClientLogic::getGroupName(QString& text) {
    text = orFailure(text, [&] {
        TServerMethods1Client proxy(m_connection);
        return proxy.getGroupName();
    });
}

void TClientLogic::getServerTime(QString& text) {
    text = orFailure(text, [&] {
        TServerMethods1Client proxy(m_connection);
        return proxy.getDateTime();
    });
}

QStringList TClientLogic::MsgList(QStringList& SL) {
    sortDescending(SL);
    return displayLines(SL);
}

QStringList TClientLogic::MsgList2(QStringList& SL) {
    std::sort(SL.begin(), SL.end(), AscendingIgnoringCase{});
    return displayLines(SL);
}

QString TClientLogic::clientDisplayLine(const QString& recordLine) {
    const QStringList f = tabSplit(recordLine, TabMode::Strict);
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

bool TClientLogic::unyolog(const QString& pcName, const QString& macAddr, const QString& ipAddr,
                           const QString& MSG) const {
    try {
        m_log.append(cc_LogFileName, pcName, macAddr, ipAddr, MSG);
    } catch (const OperationLog::AppendError&) {
        return false;
    }
    return true;
}

bool TClientLogic::unyolog2(const QString& MSG) const {
    const QString ip = GetIpAdress();
    return unyolog(GetHostName(), GetMACAdress(ip), ip, MSG);
}

} // namespace qelm
