#include "client/shell/ClientWindowFactory.h"

#include "client/ui/ClientConfig.h"
#include "client/ui/ClientMsgList.h"
#include "client/ui/ClientSendMsg.h"

namespace qelm {

ClientWindowSet createClientWindows(Tfm_Main& main) {
    ClientWindowSet set;
    auto config = std::make_unique<Tfm_config2>(main.clientLogic(), main.dialogs());
    // A new server: the wait for messages goes there.
    QObject::connect(config.get(), &Tfm_config2::restarted, &main, &Tfm_Main::serverChanged);
    set.config = std::move(config);
    auto sendMsg = std::make_unique<Tfm_sendMsg2>(main.clientLogic(), main.dialogs());
    auto msgList = std::make_unique<Tfm_msgList>(main.clientLogic(), main.dialogs());
    // Every send refills the history, shown or hidden.
    sendMsg->setHistoryRefill([history = msgList.get()] { history->refillAfterSend(); });
    set.sendMsg = std::move(sendMsg);
    set.msgList = std::move(msgList);
    return set;
}

} // namespace qelm
