#include "client/ui/ClientMsgList.h"

#include "client/ui/ClientDeliverySource.h"
#include "client/ui/ClientHistorySource.h"
#include "ui_common/WindowFont.h"

namespace qelm {

Tfm_msgList::Tfm_msgList(TClientLogic& logic, Dialogs& dialogs, QWidget* parent,
                         AlertWindowManager::TimeSource alertTime)
    : HistoryWindow(std::make_unique<ClientHistorySource>(logic), dialogs,
                    QStringLiteral("履歴表示"), parent, alertTime)
    , m_deliveryNotes(
          new DeliveryNotes(*this, std::make_unique<ClientDeliverySource>(logic), dialogs)) {
    setFont(windowFontPixels(kWindowFontPixels));
    grid().setFont(windowFontPixels(kGridFontPixels));
}

} // namespace qelm
