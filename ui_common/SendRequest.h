#pragma once

#include "common/MessageRequest.h"
#include "platform/datetime/DateTime.h"

#include <QString>
#include <QStringList>

namespace qelm {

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
    message_request::Fields fields;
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
    return message_request::build(fields);
}

// A pseudo-random message number from 0 to 9999, from a generator seeded from the clock at
// its first use.
int nextRandam();

} // namespace qelm
