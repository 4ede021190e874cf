#pragma once

#include <QLoggingCategory>

namespace qelm {

// Diagnostics of the remote calls, both halves: "qelm.rpc". Warnings are on, debug is off
// until QT_LOGGING_RULES turns it on ("qelm.rpc.debug=true").
Q_DECLARE_LOGGING_CATEGORY(lcRpc)
// The HTTP library's own reports (connections it closes, memory it lacks): "qelm.rpc.http".
Q_DECLARE_LOGGING_CATEGORY(lcRpcHttp)

} // namespace qelm
