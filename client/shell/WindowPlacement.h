#pragma once

#include <QRect>
#include <QSize>

namespace qelm {

// The client windows the tray menu opens.
enum class ClientWindowKind { History, Send, Settings };

// Where a client window opens on a screen of `screen` pixels, as its outer frame: the history
// window in the lower right half (its height follows the screen), the send window at the top
// right and the settings window at the top left, 30 pixels from the screen's edges. `window`
// is the window's current outer size; only the history window's height changes.
QRect windowPlacement(ClientWindowKind kind, QSize screen, QSize window);

} // namespace qelm
