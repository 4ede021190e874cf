/*
 * Server-side wrappers: the group list puts the all-groups name before the configured names, and
 * the request passes the typed message unchanged to the shared builder.
 */
#include "server/ui/ServerSendRequest.h"

#include "common/RecordCodec.h"
#include "ui_common/SendRequest.h"

namespace qelm::server {

QStringList sendGroupList(const QString& groupNameSetting) {
    return QStringList{kAllGroups} + tabSplit(groupNameSetting, TabMode::Loose);
}

QStringList serverSendRequest(const TServerClass& server, const ServerSendInput& input, int randam,
                              const Clock& clock) {
    return sendRequestFrom(server, input, input.message, randam, clock);
}

} // namespace qelm::server
