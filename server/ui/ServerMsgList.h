#pragma once

#include "server/core/ServerClass.h"
#include "ui_common/DeliveryNotes.h"
#include "ui_common/HistoryWindow.h"

#include <QLabel>
#include <QPushButton>

namespace qelm::server {

// The operator's history window "メッセージ履歴": every stored message, newest first; alerts of
// any of them (7000 ms whatever the icon), deletion of any of them. Its panel adds the number
// of connected PCs, counted at each refill, and the button "接続一覧" that lists them.
// Each row carries its message's delivery counts ("配信 37/40　既読 21"), counted at each
// refill; the row menu's "配信状況" (menu key) or a double click on the counts opens the
// audience list of that message.
class Tfm_msgList final : public HistoryWindow {
    Q_OBJECT
public:
    static constexpr int kFontPoints = 9;
    static constexpr QPoint kConnectionCountPlace{110, 16};
    static constexpr int kListButtonWidth = 100;

    // `server` and `dialogs` outlive the window. The window is filled at once.
    Tfm_msgList(TServerClass& server, Dialogs& dialogs, QWidget* parent = nullptr,
                AlertWindowManager::TimeSource alertTime = AlertWindowManager::TimeSource::Timer);

    // FormCreate: the refill routine the send window calls after a send.
    void FormCreate() { refill(); }
    // The connection list in a message box, or "接続している利用者はいません。".
    void bt_ActListClick();

    QLabel& lb_connctCnt() { return *m_connectionCount; }
    QPushButton& bt_ActList() { return *m_connectionList; }
    DeliveryNotes& deliveryNotes() { return *m_deliveryNotes; }

private:
    void showConnectionCount();

    TServerClass& m_server;
    Dialogs& m_dialogs;
    QLabel* m_connectionCount;
    QPushButton* m_connectionList;
    DeliveryNotes* m_deliveryNotes;
};

} // namespace qelm::server
