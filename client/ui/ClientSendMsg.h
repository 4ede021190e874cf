#pragma once

#include "client/core/ClientLogic.h"
#include "ui_common/IconListWidget.h"

#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QWidget>
#include <functional>

namespace qelm {

class Dialogs;

// The client's send window "メッセージ送信": text, group (all groups or the own group),
// keyword, icon and sender; the send button checks the input, asks, posts the message,
// remembers the sender and refills the history window. It stays open after a send and keeps
// what the user entered.
class Tfm_sendMsg2 final : public QWidget {
    Q_OBJECT
public:
    static constexpr QSize kClientSize{491, 293};
    static constexpr int kFontPixels = 11;

    // `logic`, `dialogs` and `clock` outlive the window.
    Tfm_sendMsg2(TClientLogic& logic, Dialogs& dialogs, QWidget* parent = nullptr,
                 const Clock& clock = SystemClock::instance());

    // Tfm_msgList.FormCreate (and the grid's focus when it shows), run after every send.
    void setHistoryRefill(std::function<void()> refill) { m_historyRefill = std::move(refill); }

    // FormCreate: groups, icons, keywords, sender.
    void FormCreate();
    // FormShow: groups, keywords and sender again; message and icon stay.
    void FormShow();
    void bt_sendMsgClick();

    QPlainTextEdit& mm_msg() { return *m_msg; }
    QListWidget& lb_grp() { return *m_groups; }
    QComboBox& cb_keyword() { return *m_keyword; }
    IconListWidget& lv_icon() { return *m_icons; }
    QLineEdit& ed_sender() { return *m_sender; }
    QPushButton& bt_sendMsg() { return *m_send; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void fillGroupsKeywordsSender();
    QString selectedGroup() const;

    TClientLogic& m_logic;
    Dialogs& m_dialogs;
    const Clock& m_clock;
    std::function<void()> m_historyRefill;
    QPlainTextEdit* m_msg;
    QListWidget* m_groups;
    QComboBox* m_keyword;
    IconListWidget* m_icons;
    QLineEdit* m_sender;
    QPushButton* m_send;
};

} // namespace qelm
