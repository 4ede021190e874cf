#pragma once

#include <QMenu>
#include <QObject>

namespace qelm {

class AlertWindowManager;

// The menu of an alert manager's drop-down caption button with its one item "コピー": it puts
// the text of the alert the menu was opened from on the clipboard (not the caption).
class AlertCopyMenu final : public QObject {
    Q_OBJECT
public:
    // `manager` must outlive this object's use; the menu is attached to it at once.
    explicit AlertCopyMenu(AlertWindowManager& manager, QObject* parent = nullptr);
    ~AlertCopyMenu() override;

    QMenu& menu() { return m_menu; }
    QAction* copyAction() const { return m_copy; }

    // N5Click: copies the current message of the alert the menu was opened from.
    void copy();

private:
    AlertWindowManager& m_manager;
    QMenu m_menu;
    QAction* m_copy;
};

} // namespace qelm
