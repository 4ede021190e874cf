#pragma once

#include "client/core/ServerConnection.h"
#include "common/DeliveryList.h"
#include "common/MessageKey.h"
#include "platform/datetime/DateTime.h"

#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace qelm {

// The identity a PC sends with its polls and waits.
struct PcIdentity {
    QString hostName;
    QString ipAddr;
    QString macAddr;
};

// How a call of a method that older servers lack went.
enum class CallOutcome {
    Given,      // the server answered
    NotOffered, // the server has no such method (404): the older way is to be used instead
    Failed,     // no answer, or one that cannot be read
};

// The answer to one held wait for messages.
struct WaitAnswer {
    // Given: a new cursor and the records since the old one; NotOffered: to be polled instead.
    using Outcome = CallOutcome;
    Outcome outcome = Outcome::Failed;
    QString cursor;
    QStringList records;
};

// How far each of some messages got (getDeliveryCounts), in the order asked; nullopt for a
// message the server does not know. Empty unless Given.
struct CountsAnswer {
    CallOutcome outcome = CallOutcome::Failed;
    std::vector<std::optional<DeliveryCounts>> counts;
};

// The client's remote operations over one connection. Each makes one call through a fresh
// proxy and catches every failure, reporting it through its result; none writes the log or
// reads the client's settings, so they run on whichever thread owns the connection.
// registMessage, pcCheck, checkMessage, waitMessage and ackMessage open the connection first;
// the others fail while it is closed, without network traffic.
class RemoteCalls {
public:
    explicit RemoteCalls(ServerConnection& connection)
        : m_connection(connection) {}

    ServerConnection& connection() { return m_connection; }

    bool registMessage(const QStringList& MSG);
    bool deleteMessage(DateTimeValue dateTime, qint32 randam);
    std::optional<qint32> pcCheck(const QString& pcName, const QString& macAddr,
                                  const QString& ipAddr);
    std::optional<QStringList> checkMessage(DateTimeValue dateTime, const QString& groupName,
                                            const PcIdentity& pc, const QString& sender);
    // Every record line, kept to groupName, the all-groups name and no group (all of them
    // when groupName is empty or the all-groups name); empty when the call failed.
    QStringList fullMessages(const QString& groupName);
    std::optional<QString> groupName();
    std::optional<QString> serverTime();
    WaitAnswer waitMessage(DateTimeValue dateTime, const QString& groupName, const PcIdentity& pc,
                           const QString& sender, const QString& cursor, qint32 waitSeconds);
    // The user of this PC has seen the message: true when the server recorded it (or had),
    // false when it knows no such message; nullopt when the call failed.
    std::optional<bool> ackMessage(const MessageKey& message, const PcIdentity& pc,
                                   const QString& sender);
    // The message's audience; nullopt when the call failed or the server knows no such message.
    std::optional<QList<DeliveryEntry>> deliveryList(const MessageKey& message);
    // The counts of the messages, in as few calls as the server's limit of keys allows.
    CountsAnswer deliveryCounts(const std::vector<MessageKey>& messages);
    // Points the connection at host and port and closes it; opens it again when `open`.
    // True when it is open afterwards.
    bool reconnect(const QString& hostName, qint32 port, bool open);

private:
    ServerConnection& m_connection;
};

} // namespace qelm
