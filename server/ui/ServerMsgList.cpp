#include "server/ui/ServerMsgList.h"

#include "platform/dialogs/Dialogs.h"
#include "server/ui/ConnectionList.h"
#include "server/ui/ServerHistorySource.h"
#include "ui_common/FormValues.h"
#include "ui_common/WindowFont.h"

namespace qelm::server {

Tfm_msgList::Tfm_msgList(TServerClass& server, Dialogs& dialogs, QWidget* parent,
                         AlertWindowManager::TimeSource alertTime)
    : HistoryWindow(std::make_unique<ServerHistorySource>(server), dialogs,
                    QStringLiteral("メッセージ履歴"), parent, alertTime)
    , m_server(server)
    , m_dialogs(dialogs)
    , m_connectionCount(new QLabel(&panel()))
    , m_connectionList(new QPushButton(QStringLiteral("接続一覧"), &panel()))
    , m_deliveryStatusItem(m_rowMenu.addAction(DeliveryStatusWindow::kCaption))
    , m_deliveryStatus(new DeliveryStatusWindow(dialogs, this)) {
    setFont(windowFontPoints(kFontPoints));
    grid().setFont(windowFontPoints(kFontPoints));
    // Fixed border: the operator does not resize it; the tray command sets its height.
    setFixedWidth(width());

    m_connectionCount->setObjectName(QStringLiteral("lb_connctCnt"));
    m_connectionList->setObjectName(QStringLiteral("bt_ActList"));
    m_connectionList->resize(kListButtonWidth, updateButton().height());
    panel().addLeft(m_connectionCount, kConnectionCountPlace);
    panel().addRight(m_connectionList);

    m_deliveryStatusItem->setObjectName(QStringLiteral("N_deliveryStatus"));

    connect(this, &HistoryWindow::refilled, this, &Tfm_msgList::showConnectionCount);
    connect(this, &HistoryWindow::refilled, this, &Tfm_msgList::showDeliveryCounts);
    connect(m_connectionList, &QPushButton::clicked, this, &Tfm_msgList::bt_ActListClick);
    connect(&grid(), &HistoryGrid::noteActivated, this, &Tfm_msgList::showDeliveryStatus);
    connect(&grid(), &HistoryGrid::rowMenuRequested, this, [this](int row, const QPoint& at) {
        m_menuRow = row;
        m_rowMenu.popup(at);
    });
    connect(m_deliveryStatusItem, &QAction::triggered, this,
            [this] { showDeliveryStatus(m_menuRow); });
    // The first filling ran in the base window, before the label existed.
    showConnectionCount();
    showDeliveryCounts();
}

void Tfm_msgList::showDeliveryCounts() {
    QStringList notes;
    for (const auto& counts : m_server.deliveryCounts(records()))
        notes.append(counts ? deliveryCountsText(*counts) : QString());
    grid().setRowNotes(notes);
}

void Tfm_msgList::showDeliveryStatus(int row) {
    if (row < 0 || row >= records().size())
        return;
    MessageKey key;
    try {
        key = messageKey(records()[row]);
    } catch (const std::exception& error) {
        m_dialogs.error(this, errorMessage(error));
        return;
    }
    // The display line's first line: time, group, keyword and sender.
    const QString title = lines()[row].section(u'\t', 0, 0);
    m_deliveryStatus->showList(
        title, [this, key] { return m_server.getDeliveryList(key.dateTime, key.randam); });
}

void Tfm_msgList::showConnectionCount() {
    m_connectionCount->setText(connectionCountText(m_server.activePcList().size()));
    m_connectionCount->adjustSize();
}

void Tfm_msgList::bt_ActListClick() {
    const QString list = connectionListText(m_server.activePcList());
    m_dialogs.information(this, list.isEmpty() ? kNoConnections : list);
}

} // namespace qelm::server
