#include "ui_common/BusyWindow.h"

#include <QApplication>
#include <QEvent>

namespace qelm {

BusyWindow::BusyWindow(QWidget* window)
    : m_window(window) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    qApp->installEventFilter(this);
}

BusyWindow::~BusyWindow() {
    qApp->removeEventFilter(this);
    QApplication::restoreOverrideCursor();
}

bool BusyWindow::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Wheel: {
        auto* widget = qobject_cast<QWidget*>(watched);
        return widget && m_window && (widget == m_window || m_window->isAncestorOf(widget));
    }
    default:
        return false;
    }
}

} // namespace qelm
