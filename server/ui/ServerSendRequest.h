#pragma once

#include "platform/datetime/DateTime.h"
#include "server/core/ServerClass.h"
#include "ui_common/SendRequest.h"

#include <QStringList>

namespace qelm::server {

// The group list of the send window: the all-groups name, then the names of the group-names
// setting taken apart by the loose tab split, in stored order.
QStringList sendGroupList(const QString& groupNameSetting);

// What the operator entered in the send window.
using ServerSendInput = SendInput;

// The request of registMessage for the input: the local time, the message as typed (the
// store folds its line breaks), this host's identity and `randam`.
QStringList serverSendRequest(const TServerClass& server, const ServerSendInput& input, int randam,
                              const Clock& clock = SystemClock::instance());

} // namespace qelm::server
