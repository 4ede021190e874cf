/*
 * Defines the four client logging categories the header declares; each shows only warnings and
 * worse by default.
 */
#include "client/core/ClientLogging.h"

namespace qelm {

Q_LOGGING_CATEGORY(lcClient, "qelm.client", QtWarningMsg)
Q_LOGGING_CATEGORY(lcClientRemote, "qelm.client.remote", QtWarningMsg)
Q_LOGGING_CATEGORY(lcClientDelivery, "qelm.client.delivery", QtWarningMsg)
Q_LOGGING_CATEGORY(lcClientAlerts, "qelm.client.alerts", QtWarningMsg)

} // namespace qelm
