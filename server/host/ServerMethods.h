#pragma once

#include "common/DeliveryList.h"
#include "platform/datetime/DateTime.h"
#include "platform/rpc/Rpc.h"
#include "server/core/WaitRegistry.h"

#include <vector>

namespace qelm {

class TServerClass;

// The remote methods of "TServerMethods1": thin adapters that convert the wire values, call
// one operation of the server core and convert its result. Besides the eight of every
// server, waitMessage (a poll that is held until there is something to give), ackMessage,
// getDeliveryList and getDeliveryCounts (who got a message and who read it).
class TServerMethods1 {
public:
    static const QString kClassName;

    explicit TServerMethods1(TServerClass& server)
        : m_server(server) {}

    QString checkMessage(DateTimeValue lastDateTime, const QString& groupName,
                         const QString& macAddr, const QString& ipAddr, const QString& hostName,
                         const QString& sender);
    bool deleteMessage(DateTimeValue dateTime, qint32 randam);
    QString getActivePcList();
    QString getDateTime();
    QString getFullMessage();
    QString getGroupName();
    qint32 pcCheck(const QString& pcName, const QString& macAddr, const QString& ipAddr);
    bool registMessage(const QString& MSG);
    // Answers "cursor=<cursor>" CR LF, then the records the caller has not been given, each
    // followed by CR LF; through `responder`, at once or once something arrives.
    void waitMessage(DateTimeValue lastDateTime, const QString& groupName, const QString& macAddr,
                     const QString& ipAddr, const QString& hostName, const QString& sender,
                     const QString& cursor, qint32 waitSeconds, const rpc::Responder& responder);

    // The user of a PC has seen the message: true when the data file holds it.
    bool ackMessage(DateTimeValue dateTime, qint32 randam, const QString& macAddr,
                    const QString& hostName, const QString& sender);
    // The message's audience as name=value blocks (deliveryListText); a message the data
    // file does not hold is an error.
    QString getDeliveryList(DateTimeValue dateTime, qint32 randam);
    // How far each message got, light enough for a page that refreshes the messages on
    // screen: `keys` holds one line per message, its time as date-time text, TAB, its randam
    // (fields 1 and 7 of the record). The answer has one line per key, in order: the key,
    // "=", then "<delivered>/<audience>/<read>", or nothing for a key of no message; each
    // line ends in CR LF. More than kMaxCountKeys keys are refused (InvalidRequest).
    QString getDeliveryCounts(const QString& keys);
    static constexpr qsizetype kMaxCountKeys = qelm::kMaxCountKeys;

    // The text of a waitMessage answer.
    static QString waitAnswerText(const WaitSelection& selection);

    // The method table the HTTP service dispatches to.
    std::vector<rpc::Method> methodTable();

private:
    TServerClass& m_server;
};

} // namespace qelm
