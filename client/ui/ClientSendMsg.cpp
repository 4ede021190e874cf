#include "client/ui/ClientSendMsg.h"

#include "client/core/MessageAlerts.h"
#include "client/ui/ClientSendRequest.h"
#include "common/RecordCodec.h"
#include "platform/dialogs/Dialogs.h"
#include "ui_common/BusyWindow.h"
#include "ui_common/FormValues.h"
#include "ui_common/SendChecks.h"
#include "ui_common/SendFormLabels.h"
#include "ui_common/SendRequest.h"
#include "ui_common/WindowFont.h"

#include <QShowEvent>

namespace qelm {
Tfm_sendMsg2::Tfm_sendMsg2(TClientLogic& logic, Dialogs& dialogs, QWidget* parent,
                           const Clock& clock)
    : QWidget(parent)
    , m_logic(logic)
    , m_dialogs(dialogs)
    , m_clock(clock)
    , m_msg(new QPlainTextEdit(this))
    , m_groups(new QListWidget(this))
    , m_keyword(new QComboBox(this))
    , m_icons(new IconListWidget(this))
    , m_sender(new QLineEdit(this))
    , m_send(new QPushButton(QStringLiteral("メッセージ送信"), this)) {
    setObjectName(QStringLiteral("fm_sendMsg2"));
    setWindowTitle(QStringLiteral("メッセージ送信"));
    setFont(windowFontPixels(kFontPixels));
    setFixedSize(kClientSize);

    m_msg->setObjectName(QStringLiteral("mm_msg"));
    m_msg->setTabChangesFocus(true);
    m_msg->setGeometry(94, 17, 371, 88);
    m_groups->setObjectName(QStringLiteral("lb_grp"));
    m_groups->setSelectionMode(QAbstractItemView::SingleSelection);
    m_groups->setGeometry(94, 111, 209, 34);
    m_keyword->setObjectName(QStringLiteral("cb_keyword"));
    m_keyword->setEditable(true);
    m_keyword->setInsertPolicy(QComboBox::NoInsert);
    m_keyword->setGeometry(94, 152, 163, 21);
    m_icons->setObjectName(QStringLiteral("lv_icon"));
    m_icons->setFrameShape(QFrame::NoFrame);
    m_icons->setGeometry(94, 179, 107, 70);
    m_sender->setObjectName(QStringLiteral("ed_sender"));
    m_sender->setGeometry(94, 255, 209, 21);
    m_send->setObjectName(QStringLiteral("bt_sendMsg"));
    m_send->setGeometry(344, 205, 121, 70);

    labelBeside(this, QStringLiteral("メッセージ"), 17);
    labelBeside(this, QStringLiteral("グループ名"), 111);
    labelBeside(this, QStringLiteral("キーワード"), 152);
    labelBeside(this, QStringLiteral("アイコン"), 179);
    labelBeside(this, QStringLiteral("送信者"), 255);
    displayTimeLabels(this, 179);

    setTabOrder(m_msg, m_groups);
    setTabOrder(m_groups, m_keyword);
    setTabOrder(m_keyword, m_icons);
    setTabOrder(m_icons, m_sender);
    setTabOrder(m_sender, m_send);

    connect(m_send, &QPushButton::clicked, this, &Tfm_sendMsg2::bt_sendMsgClick);
    FormCreate();
}

void Tfm_sendMsg2::FormCreate() {
    fillGroupsKeywordsSender();
    m_icons->fill();
}

void Tfm_sendMsg2::FormShow() {
    fillGroupsKeywordsSender();
}

void Tfm_sendMsg2::fillGroupsKeywordsSender() {
    m_groups->clear();
    m_groups->addItems({kAllGroups, m_logic.cc_GroupName});
    m_groups->setCurrentRow(1);
    // New choices empty the keyword's text, as a fresh list does; no choice is taken.
    m_keyword->clear();
    m_keyword->addItems(keywordList(m_logic.cc_Keyword));
    m_keyword->setCurrentIndex(-1);
    m_keyword->setEditText(QString());
    m_sender->setText(m_logic.cc_sender);
}

QString Tfm_sendMsg2::selectedGroup() const {
    // The window always keeps a group selected; should none be, the message goes to no group.
    const QList<QListWidgetItem*> selected = m_groups->selectedItems();
    return selected.isEmpty() ? QString() : selected.front()->text();
}

void Tfm_sendMsg2::bt_sendMsgClick() {
    const QString message = m_msg->toPlainText();
    if (!confirmSend(m_dialogs, this, message, m_sender->text()))
        return;
    const QStringList request =
        clientSendRequest(m_logic,
                          {message, selectedGroup(), m_keyword->currentText(),
                           m_icons->selectedIcon(), m_sender->text()},
                          nextRandam(), m_clock);
    try {
        const BusyWindow busy(this);
        postClientMessage(m_logic, request);
    } catch (const std::exception& error) {
        m_dialogs.error(this, errorMessage(error));
        return;
    }
    if (m_historyRefill)
        m_historyRefill();
}

void Tfm_sendMsg2::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!event->spontaneous())
        FormShow();
}

} // namespace qelm
