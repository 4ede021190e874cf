#pragma once

#include <QLoggingCategory>

namespace qelm {

// Diagnostics of the client, one category per concern. Warnings are on; debug and info are
// off by default and QT_LOGGING_RULES switches them ("qelm.client.alerts.info=true" prints
// every alert shown, "qelm.client.*.warning=false" silences the client).
Q_DECLARE_LOGGING_CATEGORY(lcClient)         // "qelm.client": settings, log, start and end
Q_DECLARE_LOGGING_CATEGORY(lcClientRemote)   // "qelm.client.remote": remote calls that failed
Q_DECLARE_LOGGING_CATEGORY(lcClientDelivery) // "qelm.client.delivery": records not shown
Q_DECLARE_LOGGING_CATEGORY(lcClientAlerts)   // "qelm.client.alerts": alerts shown (info)

} // namespace qelm
