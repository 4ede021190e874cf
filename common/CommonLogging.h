#pragma once

#include <QLoggingCategory>

namespace qelm {

// Diagnostics of the shared layer. "qelm.log": the operation log could not take a line (the
// line itself is never written here). Warnings are on, debug is off by default.
Q_DECLARE_LOGGING_CATEGORY(lcLog)

} // namespace qelm
