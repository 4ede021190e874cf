#pragma once

#include <QRect>
#include <QSize>

class QWidget;

namespace qelm {

// The windows the tray menu of either program opens.
enum class TrayWindowKind { History, Send, Settings };

// Where a window opens on a screen of `screen` pixels, as its outer frame: the history
// window in the lower right half (its height follows the screen), the send window at the top
// right and the settings window at the top left, 30 pixels from the screen's edges. `window`
// is the window's current outer size; only the history window's height changes.
QRect windowPlacement(TrayWindowKind kind, QSize screen, QSize window);

// The tray menu's show-or-hide: a showing window is closed (hidden); a hidden one is placed
// again for `screen` and shown.
void toggleTrayWindow(QWidget* window, TrayWindowKind kind, QSize screen);
// The showing half of it: a hidden window is placed for `screen` and shown; one that shows
// stays where it is; either is raised and activated.
void showTrayWindow(QWidget* window, TrayWindowKind kind, QSize screen);

} // namespace qelm
