#include "client/ui/ClientMsgList.h"

#include "client/ui/ClientHistorySource.h"
#include "ui_common/WindowFont.h"

namespace qelm {

Tfm_msgList::Tfm_msgList(TClientLogic& logic, Dialogs& dialogs, QWidget* parent,
                         AlertWindowManager::TimeSource alertTime)
    : HistoryWindow(std::make_unique<ClientHistorySource>(logic), dialogs,
                    QStringLiteral("履歴表示"), parent, alertTime) {
    setFont(windowFontPixels(kWindowFontPixels));
    grid().setFont(windowFontPixels(kGridFontPixels));
}

} // namespace qelm
