#pragma once

#include "client/core/ServerConnection.h"
#include "platform/datetime/DateTime.h"

#include <QString>

namespace qelm {

// The client side of the server's remote methods: one HTTP call per operation, with
// the method's name, argument order and types. Nothing is caught: a closed connection, a
// transport failure, an error raised by the server or a reply of the wrong type reaches the
// caller as rpc::RpcError.
class TServerMethods1Client {
public:
    // Throws rpc::RpcError when the connection is closed, before any network traffic.
    explicit TServerMethods1Client(ServerConnection& connection);

    qint32 pcCheck(const QString& pcName, const QString& macAddr, const QString& ipAddr);
    QString checkMessage(DateTimeValue lastDateTime, const QString& groupName,
                         const QString& macAddr, const QString& ipAddr, const QString& hostName,
                         const QString& sender);
    QString getFullMessage();
    bool registMessage(const QString& MSG);
    bool deleteMessage(DateTimeValue dateTime, qint32 randam);
    QString getGroupName();
    QString getActivePcList();
    QString getDateTime();
    // The user of a PC has seen a message: true when the server holds the message.
    bool ackMessage(DateTimeValue dateTime, qint32 randam, const QString& macAddr,
                    const QString& hostName, const QString& sender);
    // The message's audience as name=value blocks (common/DeliveryList); an unknown message
    // raises an error.
    QString getDeliveryList(DateTimeValue dateTime, qint32 randam);
    // How far each message of `keys` got (common/DeliveryList: key lines in, counts lines
    // out). A server without the method raises rpc::RpcStatusError 404.
    QString getDeliveryCounts(const QString& keys);
    // Held by the server until a record arrives or waitSeconds pass; the exchange may take
    // that long and a margin. A server without the method raises rpc::RpcStatusError 404.
    QString waitMessage(DateTimeValue lastDateTime, const QString& groupName,
                        const QString& macAddr, const QString& ipAddr, const QString& hostName,
                        const QString& sender, const QString& cursor, qint32 waitSeconds);

private:
    rpc::RpcConnection& m_connection;
};

} // namespace qelm
