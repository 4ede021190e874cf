#include "client/core/ServerMethodsClient.h"

#include <algorithm>

namespace qelm {
namespace {

rpc::RpcConnection& liveConnection(ServerConnection& connection) {
    rpc::RpcConnection* live = connection.dbxConnection();
    if (!live)
        throw rpc::RpcError(QStringLiteral("not connected to the server"));
    return *live;
}

QString text(const rpc::Value& v) {
    return std::get<QString>(v);
}

} // namespace

using rpc::ValueType;

TServerMethods1Client::TServerMethods1Client(ServerConnection& connection)
    : m_connection(liveConnection(connection)) {
}

qint32 TServerMethods1Client::pcCheck(const QString& pcName, const QString& macAddr,
                                      const QString& ipAddr) {
    return std::get<qint32>(
        m_connection.call(QStringLiteral("pcCheck"), {pcName, macAddr, ipAddr}, ValueType::Int));
}

QString TServerMethods1Client::checkMessage(DateTimeValue lastDateTime, const QString& groupName,
                                            const QString& macAddr, const QString& ipAddr,
                                            const QString& hostName, const QString& sender) {
    return text(m_connection.call(QStringLiteral("checkMessage"),
                                  {lastDateTime, groupName, macAddr, ipAddr, hostName, sender},
                                  ValueType::String));
}

QString TServerMethods1Client::getFullMessage() {
    return text(m_connection.call(QStringLiteral("getFullMessage"), {}, ValueType::String));
}

bool TServerMethods1Client::registMessage(const QString& MSG) {
    return std::get<bool>(
        m_connection.call(QStringLiteral("registMessage"), {MSG}, ValueType::Bool));
}

bool TServerMethods1Client::deleteMessage(DateTimeValue dateTime, qint32 randam) {
    return std::get<bool>(
        m_connection.call(QStringLiteral("deleteMessage"), {dateTime, randam}, ValueType::Bool));
}

QString TServerMethods1Client::getGroupName() {
    return text(m_connection.call(QStringLiteral("getGroupName"), {}, ValueType::String));
}

QString TServerMethods1Client::getActivePcList() {
    return text(m_connection.call(QStringLiteral("getActivePcList"), {}, ValueType::String));
}

QString TServerMethods1Client::waitMessage(DateTimeValue lastDateTime, const QString& groupName,
                                           const QString& macAddr, const QString& ipAddr,
                                           const QString& hostName, const QString& sender,
                                           const QString& cursor, qint32 waitSeconds) {
    // The server answers at the latest after waitSeconds (it clamps them to 1..60).
    constexpr std::chrono::seconds kMargin{5};
    const std::chrono::seconds held{std::clamp(waitSeconds, 1, 60)};
    return text(m_connection.call(
        QStringLiteral("waitMessage"),
        {lastDateTime, groupName, macAddr, ipAddr, hostName, sender, cursor, waitSeconds},
        ValueType::String, held + kMargin));
}

bool TServerMethods1Client::ackMessage(DateTimeValue dateTime, qint32 randam,
                                       const QString& macAddr, const QString& hostName,
                                       const QString& sender) {
    return std::get<bool>(m_connection.call(QStringLiteral("ackMessage"),
                                            {dateTime, randam, macAddr, hostName, sender},
                                            ValueType::Bool));
}

QString TServerMethods1Client::getDeliveryList(DateTimeValue dateTime, qint32 randam) {
    return text(m_connection.call(QStringLiteral("getDeliveryList"), {dateTime, randam},
                                  ValueType::String));
}

QString TServerMethods1Client::getDeliveryCounts(const QString& keys) {
    return text(m_connection.call(QStringLiteral("getDeliveryCounts"), {keys}, ValueType::String));
}

QString TServerMethods1Client::getDateTime() {
    return text(m_connection.call(QStringLiteral("getDateTime"), {}, ValueType::String));
}

} // namespace qelm
