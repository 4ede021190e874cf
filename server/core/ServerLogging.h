#pragma once

#include <QLoggingCategory>

namespace qelm {

// Diagnostics of the server's core, one category per concern. Warnings are on, debug is off
// by default; QT_LOGGING_RULES switches them ("qelm.store.warning=false").
Q_DECLARE_LOGGING_CATEGORY(lcStore)    // "qelm.store": the message files
Q_DECLARE_LOGGING_CATEGORY(lcWait)     // "qelm.wait": held waitMessage calls
Q_DECLARE_LOGGING_CATEGORY(lcDelivery) // "qelm.delivery": roster, arrivals, acknowledgements
Q_DECLARE_LOGGING_CATEGORY(lcServer) // "qelm.server": start steps, timers and commands that failed

} // namespace qelm
