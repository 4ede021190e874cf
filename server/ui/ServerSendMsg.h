#pragma once

#include "platform/datetime/DateTime.h"
#include "server/core/ServerClass.h"
#include "ui_common/IconListWidget.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QWidget>
#include <functional>

namespace qelm {
class Dialogs;
}

namespace qelm::server {

// The operator's send window "メッセージ送信": text, group (all groups, a configured group or a
// typed one), keyword, icon and sender ("管理者" at first). The send button checks the input,
// asks, stores the message through the core, refills the history window and hides the
// window, which keeps what was entered for the next opening. The group list is filled once,
// at creation.
class Tfm_sendMsg final : public QWidget {
    Q_OBJECT
public:
    static constexpr QSize kClientSize{494, 277};
    static constexpr int kFontPixels = 11;
    static inline const QString kDefaultSender = QStringLiteral("管理者");

    // `server`, `dialogs` and `clock` outlive the window.
    Tfm_sendMsg(TServerClass& server, Dialogs& dialogs, QWidget* parent = nullptr,
                const Clock& clock = SystemClock::instance());

    // The history window's refill (and its grid's focus when it shows), run after a send.
    void setHistoryRefill(std::function<void()> refill) { m_historyRefill = std::move(refill); }

    // FormCreate: the group list from the settings, the icons.
    void FormCreate();
    void bt_sendMsgClick();

    // The message text with the line breaks the operator typed as CR LF.
    QString typedMessage() const;

    QPlainTextEdit& mm_msg() { return *m_msg; }
    QComboBox& cb_grp() { return *m_groups; }
    QLineEdit& ed_keyword() { return *m_keyword; }
    IconListWidget& lv_icon() { return *m_icons; }
    QLineEdit& ed_sender() { return *m_sender; }
    QPushButton& bt_sendMsg() { return *m_send; }

private:
    TServerClass& m_server;
    Dialogs& m_dialogs;
    const Clock& m_clock;
    std::function<void()> m_historyRefill;
    QPlainTextEdit* m_msg;
    QComboBox* m_groups;
    QLineEdit* m_keyword;
    IconListWidget* m_icons;
    QLineEdit* m_sender;
    QPushButton* m_send;
};

} // namespace qelm::server
