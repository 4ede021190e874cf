#pragma once

#include "client/core/ClientLogic.h"
#include "ui_common/SendRequest.h"

#include <QStringList>

namespace qelm {

// What the user entered in the client's send window.
using ClientSendInput = SendInput;

// The request of registMessage for the input: the local time, the message with its line
// breaks folded into form feeds, this PC's identity and `randam`.
QStringList clientSendRequest(const TClientLogic& logic, const ClientSendInput& input, int randam,
                              const Clock& clock = SystemClock::instance());

// Steps after the confirmation: send the request (its outcome is not reported), remember
// the sender in the settings file, log "send: " and the folded message text. Throws IoError
// when the settings file cannot be written (the log line is then not written).
void postClientMessage(TClientLogic& logic, const QStringList& request);

} // namespace qelm
