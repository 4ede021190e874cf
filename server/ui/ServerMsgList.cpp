/*
 * Builds the operator's history window on the shared history base, fed by core-backed history and
 * delivery sources. It adds a connection count label and a connection list button to the base
 * panel. The count is refreshed on each refilled signal and once at construction. Both the count
 * and the list ask the core for the active PCs and turn any failure into a warning or a message
 * box, so nothing escapes to the caller.
 */
#include "server/ui/ServerMsgList.h"

#include "platform/dialogs/Dialogs.h"
#include "platform/errors/Errors.h"
#include "server/core/ServerLogging.h"
#include "server/ui/ConnectionList.h"
#include "server/ui/ServerDeliverySource.h"
#include "server/ui/ServerHistorySource.h"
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
    , m_deliveryNotes(
          new DeliveryNotes(*this, std::make_unique<ServerDeliverySource>(server), dialogs)) {
    setFont(windowFontPoints(kFontPoints));
    grid().setFont(windowFontPoints(kFontPoints));
    // Fixed border: the operator does not resize it; the tray command sets its height.
    setFixedWidth(width());

    m_connectionCount->setObjectName(QStringLiteral("lb_connctCnt"));
    m_connectionList->setObjectName(QStringLiteral("bt_ActList"));
    // The list button takes the update button's height, so the two buttons on the panel match.
    m_connectionList->resize(kListButtonWidth, updateButton().height());
    panel().addLeft(m_connectionCount, kConnectionCountPlace);
    panel().addRight(m_connectionList);

    connect(this, &HistoryWindow::refilled, this, &Tfm_msgList::showConnectionCount);
    connect(m_connectionList, &QPushButton::clicked, this, &Tfm_msgList::bt_ActListClick);
    // The first filling ran in the base window, before the label existed.
    showConnectionCount();
}

void Tfm_msgList::showConnectionCount() {
    // The register of a cluster is in its database, which may not answer now.
    try {
        m_connectionCount->setText(connectionCountText(m_server.activePcList().size()));
    } catch (const std::exception& e) {
        qCWarning(lcServer) << "connection count not shown:" << reasonOf(e);
        m_connectionCount->clear();
    }
    // Resized in both branches, so a cleared label shrinks instead of keeping the old text's
    // width.
    m_connectionCount->adjustSize();
}

void Tfm_msgList::bt_ActListClick() {
    try {
        const QString list = connectionListText(m_server.activePcList());
        // An empty list text is replaced by the no-connections message, so the box is never blank.
        m_dialogs.information(this, list.isEmpty() ? kNoConnections : list);
    } catch (const std::exception& e) {
        // A failed lookup shows its reason in the same box instead of a list.
        m_dialogs.information(this, reasonOf(e));
    }
}

} // namespace qelm::server
