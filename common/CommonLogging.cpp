/*
 * Defines the qelm.log category, which shows warnings and above by default.
 */
#include "common/CommonLogging.h"

namespace qelm {

Q_LOGGING_CATEGORY(lcLog, "qelm.log", QtWarningMsg)

} // namespace qelm
