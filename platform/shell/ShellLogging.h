#pragma once

#include <QLoggingCategory>

namespace qelm {

// Diagnostics of the desktop shell layer (autostart entries, text viewer, signals):
// "qelm.shell". Warnings are on, debug is off by default.
Q_DECLARE_LOGGING_CATEGORY(lcShell)

} // namespace qelm
