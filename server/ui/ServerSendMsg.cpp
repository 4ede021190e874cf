/*
 * Builds the operator's send window with fixed geometry and a tab order that runs through the
 * fields top to bottom, then fills the group list and icons through FormCreate. The send button
 * reads the typed message with CR LF line breaks and asks for confirmation. It then builds the
 * request from the controls, a fresh random number and the clock, and hands it to the core. The
 * history refill callback runs and the window hides only when the core accepts the request.
 */
#include "server/ui/ServerSendMsg.h"

#include "platform/dialogs/Dialogs.h"
#include "server/ui/ServerSendRequest.h"
#include "ui_common/FormValues.h"
#include "ui_common/SendChecks.h"
#include "ui_common/SendFormLabels.h"
#include "ui_common/SendRequest.h"
#include "ui_common/WindowFont.h"

namespace qelm::server {
Tfm_sendMsg::Tfm_sendMsg(TServerClass& server, Dialogs& dialogs, QWidget* parent,
                         const Clock& clock)
    : QWidget(parent)
    , m_server(server)
    , m_dialogs(dialogs)
    , m_clock(clock)
    , m_msg(new QPlainTextEdit(this))
    , m_groups(new QComboBox(this))
    , m_keyword(new QLineEdit(this))
    , m_icons(new IconListWidget(this))
    , m_sender(new QLineEdit(kDefaultSender, this))
    , m_send(new QPushButton(QStringLiteral("メッセージ送信"), this)) {
    setObjectName(QStringLiteral("fm_sendMsg"));
    setWindowTitle(QStringLiteral("メッセージ送信"));
    setFont(windowFontPixels(kFontPixels));
    setFixedSize(kClientSize);

    m_msg->setObjectName(QStringLiteral("mm_msg"));
    m_msg->setTabChangesFocus(true);
    m_msg->setGeometry(94, 14, 379, 88);
    m_groups->setObjectName(QStringLiteral("cb_grp"));
    // Editable so that a group missing from the list can be typed; NoInsert keeps typed names out
    // of the item list.
    m_groups->setEditable(true);
    m_groups->setInsertPolicy(QComboBox::NoInsert);
    m_groups->setGeometry(94, 110, 209, 22);
    m_keyword->setObjectName(QStringLiteral("ed_keyword"));
    m_keyword->setGeometry(94, 139, 163, 21);
    m_icons->setObjectName(QStringLiteral("lv_icon"));
    m_icons->setFrameShape(QFrame::NoFrame);
    m_icons->setGeometry(94, 167, 107, 70);
    m_sender->setObjectName(QStringLiteral("ed_sender"));
    m_sender->setGeometry(94, 244, 209, 21);
    m_send->setObjectName(QStringLiteral("bt_sendMsg"));
    m_send->setGeometry(352, 195, 121, 70);

    labelBeside(this, QStringLiteral("メッセージ"), 14);
    labelBeside(this, QStringLiteral("グループ名"), 110);
    labelBeside(this, QStringLiteral("キーワード"), 139);
    labelBeside(this, QStringLiteral("アイコン"), 167);
    labelBeside(this, QStringLiteral("送信者"), 244);
    displayTimeLabels(this, 167);

    setTabOrder(m_msg, m_groups);
    setTabOrder(m_groups, m_keyword);
    setTabOrder(m_keyword, m_icons);
    setTabOrder(m_icons, m_sender);
    setTabOrder(m_sender, m_send);

    connect(m_send, &QPushButton::clicked, this, &Tfm_sendMsg::bt_sendMsgClick);
    FormCreate();
}

void Tfm_sendMsg::FormCreate() {
    // Cleared first, so a repeated call does not duplicate the items; index 0 is then the
    // all-groups name, which sendGroupList puts first.
    m_groups->clear();
    m_groups->addItems(sendGroupList(m_server.settings().sc_groupName));
    m_groups->setCurrentIndex(0);
    m_icons->fill();
}

QString Tfm_sendMsg::typedMessage() const {
    QString text = m_msg->toPlainText();
    // The editor gives LF only, so "a\nb" becomes "a\r\nb".
    text.replace(u'\n', QStringLiteral("\r\n"));
    return text;
}

void Tfm_sendMsg::bt_sendMsgClick() {
    const QString message = typedMessage();
    // When confirmSend returns false, nothing is sent and the window stays as it is.
    if (!confirmSend(m_dialogs, this, message, m_sender->text()))
        return;
    const QStringList request =
        serverSendRequest(m_server,
                          {message, m_groups->currentText(), m_keyword->text(),
                           m_icons->selectedIcon(), m_sender->text()},
                          nextRandam(), m_clock);
    try {
        m_server.registMessage(request);
    } catch (const std::exception& error) {
        // Nothing else runs: the window stays open with what was entered.
        m_dialogs.error(this, errorMessage(error));
        return;
    }
    // The callback is optional; without it the window still hides after a stored send.
    if (m_historyRefill)
        m_historyRefill();
    hide();
}

} // namespace qelm::server
