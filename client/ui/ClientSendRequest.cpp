#include "client/ui/ClientSendRequest.h"

#include "common/NameValueList.h"
#include "common/RecordCodec.h"
#include "ui_common/SendRequest.h"

namespace qelm {

QStringList clientSendRequest(const TClientLogic& logic, const ClientSendInput& input, int randam,
                              const Clock& clock) {
    SendFields fields;
    fields.dateTime = datetime::format(clock.nowValue());
    fields.messageText = MemoToText(input.message);
    fields.groupName = input.groupName;
    fields.keyword = input.keyword;
    fields.level = input.level;
    fields.randam = randam;
    fields.pcName = logic.GetHostName();
    fields.ipAddr = logic.GetIpAdress();
    fields.macAddr = logic.GetMACAdress(fields.ipAddr);
    fields.senderName = input.sender;
    return buildSendRequest(fields);
}

void postClientMessage(TClientLogic& logic, const QStringList& request) {
    logic.registMessage(request);
    logic.cc_sender = nameValue(request, QStringLiteral("senderName"));
    logic.iniFileWrite();
    logic.unyolog2(QStringLiteral("send: ") + nameValue(request, QStringLiteral("messageText")));
}

} // namespace qelm
