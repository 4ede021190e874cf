#include "ui_common/AlertCopyMenu.h"

#include "platform/alerts/AlertWindowManager.h"

#include <QClipboard>
#include <QGuiApplication>

namespace qelm {

AlertCopyMenu::AlertCopyMenu(AlertWindowManager& manager, QObject* parent)
    : QObject(parent)
    , m_manager(manager)
    , m_copy(m_menu.addAction(QStringLiteral("コピー"))) {
    connect(m_copy, &QAction::triggered, this, &AlertCopyMenu::copy);
    m_manager.setPopupMenu(&m_menu);
}

AlertCopyMenu::~AlertCopyMenu() {
    if (m_manager.popupMenu() == &m_menu)
        m_manager.setPopupMenu(nullptr);
}

void AlertCopyMenu::copy() {
    if (const auto message = m_manager.popupMessage())
        QGuiApplication::clipboard()->setText(message->text);
}

} // namespace qelm
