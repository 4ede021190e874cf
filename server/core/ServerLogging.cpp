/*
 * Defines the four core logging categories; each passes warnings and more severe messages unless
 * rules change it.
 */
#include "server/core/ServerLogging.h"

namespace qelm {

Q_LOGGING_CATEGORY(lcStore, "qelm.store", QtWarningMsg)
Q_LOGGING_CATEGORY(lcWait, "qelm.wait", QtWarningMsg)
Q_LOGGING_CATEGORY(lcDelivery, "qelm.delivery", QtWarningMsg)
Q_LOGGING_CATEGORY(lcServer, "qelm.server", QtWarningMsg)

} // namespace qelm
