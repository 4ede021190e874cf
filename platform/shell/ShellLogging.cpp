/*
 * Defines lcShell; messages below warning level stay off unless logging rules turn them on.
 */
#include "platform/shell/ShellLogging.h"

namespace qelm {

Q_LOGGING_CATEGORY(lcShell, "qelm.shell", QtWarningMsg)

} // namespace qelm
