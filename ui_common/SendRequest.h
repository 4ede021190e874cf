#pragma once

#include <QString>
#include <QStringList>

namespace qelm {

// What a send window posts, before it becomes the request of registMessage.
struct SendFields {
    QString dateTime;    // "yyyy/mm/dd hh:mm:ss"
    QString messageText; // as the window passes it on (the client folds its line breaks)
    QString groupName;
    QString keyword; // sent only with a named group
    int level = -1;  // the selected icon; -1 for none
    int randam = 0;
    QString pcName;
    QString macAddr;
    QString ipAddr;
    QString senderName;
};

// The request's name=value lines in the order dateTime, dataType ("1"), messageText,
// groupName, keyword, level, randam, pcName, macAddr, ipAddr, senderName. A name whose value
// is empty is left out; the keyword is empty unless the group is neither empty nor the
// all-groups name.
QStringList buildSendRequest(const SendFields& fields);

// A pseudo-random message number from 0 to 9999, from a generator seeded from the clock at
// its first use.
int nextRandam();

} // namespace qelm
