#pragma once

#include "platform/datetime/DateTime.h"
#include "platform/rpc/Rpc.h"

#include <vector>

namespace qelm {

class TServerClass;

// The eight remote methods of "TServerMethods1": thin adapters that convert the wire values,
// call one operation of the server core and convert its result.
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

    // The method table the HTTP service dispatches to.
    std::vector<rpc::Method> methodTable();

private:
    TServerClass& m_server;
};

} // namespace qelm
