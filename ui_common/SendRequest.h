#pragma once

#include "platform/datetime/DateTime.h"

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

// What the user filled in a send window.
struct SendInput {
    QString message; // as typed, line breaks included
    QString groupName;
    QString keyword;
    int level = -1;
    QString sender;
};

// The request of a send window: the input, stamped with the time and `randam`, from the PC
// that `core` (either program's core object) names. `messageText` is the message as the
// window passes it on.
template <typename Core>
QStringList sendRequestFrom(const Core& core, const SendInput& input, const QString& messageText,
                            int randam, const Clock& clock) {
    SendFields fields;
    fields.dateTime = datetime::format(clock.nowValue());
    fields.messageText = messageText;
    fields.groupName = input.groupName;
    fields.keyword = input.keyword;
    fields.level = input.level;
    fields.randam = randam;
    fields.pcName = core.GetHostName();
    fields.ipAddr = core.GetIpAdress();
    fields.macAddr = core.GetMACAdress(fields.ipAddr);
    fields.senderName = input.sender;
    return buildSendRequest(fields);
}

// A pseudo-random message number from 0 to 9999, from a generator seeded from the clock at
// its first use.
int nextRandam();

} // namespace qelm
