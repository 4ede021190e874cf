#include "server/ui/ServerSendRequest.h"

#include "common/RecordCodec.h"
#include "ui_common/SendRequest.h"

namespace qelm::server {

QStringList sendGroupList(const QString& groupNameSetting) {
    return QStringList{kAllGroups} + tabSplit(groupNameSetting, TabMode::Loose);
}

QStringList serverSendRequest(const TServerClass& server, const ServerSendInput& input, int randam,
                              const Clock& clock) {
    SendFields fields;
    fields.dateTime = datetime::format(clock.nowValue());
    fields.messageText = input.message;
    fields.groupName = input.groupName;
    fields.keyword = input.keyword;
    fields.level = input.level;
    fields.randam = randam;
    fields.pcName = server.GetHostName();
    fields.ipAddr = server.GetIpAdress();
    fields.macAddr = server.GetMACAdress(fields.ipAddr);
    fields.senderName = input.sender;
    return buildSendRequest(fields);
}

} // namespace qelm::server
