#include "ui_common/WindowPlacement.h"

#include <QWidget>

namespace qelm {
namespace {

constexpr int kMargin = 30;
constexpr int kHistoryBottomGap = 70;

} // namespace

QRect windowPlacement(TrayWindowKind kind, QSize screen, QSize window) {
    const int rightAligned = screen.width() - window.width() - kMargin;
    switch (kind) {
    case TrayWindowKind::History:
        return {rightAligned, screen.height() / 2, window.width(),
                screen.height() / 2 - kHistoryBottomGap};
    case TrayWindowKind::Send:
        return {rightAligned, kMargin, window.width(), window.height()};
    case TrayWindowKind::Settings:
        break;
    }
    return {kMargin, kMargin, window.width(), window.height()};
}

void toggleTrayWindow(QWidget* window, TrayWindowKind kind, QSize screen) {
    if (!window)
        return;
    if (window->isVisible()) {
        window->close();
        return;
    }
    showTrayWindow(window, kind, screen);
}

void showTrayWindow(QWidget* window, TrayWindowKind kind, QSize screen) {
    if (!window)
        return;
    if (window->isVisible()) {
        window->raise();
        window->activateWindow();
        return;
    }
    // The placement is of the outer frame; the frame's own width and height are kept. The
    // native window is made first so that the frame is known where the platform tells it.
    window->winId();
    const QSize frame = window->frameGeometry().size() - window->size();
    const QRect place = windowPlacement(kind, screen, window->frameGeometry().size());
    window->move(place.topLeft());
    window->resize(place.width() - frame.width(), place.height() - frame.height());
    window->show();
    window->activateWindow();
}

} // namespace qelm
