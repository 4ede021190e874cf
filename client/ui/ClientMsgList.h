#pragma once

#include "client/core/ClientLogic.h"
#include "ui_common/DeliveryNotes.h"
#include "ui_common/HistoryWindow.h"

namespace qelm {

// The client's history window "履歴表示": every current message of the user's group and of
// all groups, newest first; alerts of any of them, deletion of those sent from this PC. The
// rows of messages sent from this PC carry their delivery counts and open their audience list.
class Tfm_msgList final : public HistoryWindow {
    Q_OBJECT
public:
    static constexpr int kWindowFontPixels = 11;
    static constexpr int kGridFontPixels = 12;

    Tfm_msgList(TClientLogic& logic, Dialogs& dialogs, QWidget* parent = nullptr,
                AlertWindowManager::TimeSource alertTime = AlertWindowManager::TimeSource::Timer);

    // FormCreate: the refill routine the send window calls after a send.
    void FormCreate() { refill(); }

    DeliveryNotes& deliveryNotes() { return *m_deliveryNotes; }

private:
    DeliveryNotes* m_deliveryNotes;
};

} // namespace qelm
