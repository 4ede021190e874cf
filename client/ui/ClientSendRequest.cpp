#include "client/ui/ClientSendRequest.h"

#include "common/NameValueList.h"
#include "common/RecordCodec.h"
#include "ui_common/SendRequest.h"

namespace qelm {

QStringList clientSendRequest(const TClientLogic& logic, const ClientSendInput& input, int randam,
                              const Clock& clock) {
    return sendRequestFrom(logic, input, MemoToText(input.message), randam, clock);
}

void postClientMessage(TClientLogic& logic, const QStringList& request) {
    logic.registMessage(request);
    logic.cc_sender = nameValue(request, QStringLiteral("senderName"));
    logic.iniFileWrite();
    logic.unyolog2(QStringLiteral("send: ") + nameValue(request, QStringLiteral("messageText")));
}

} // namespace qelm
