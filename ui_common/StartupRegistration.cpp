#include "ui_common/StartupRegistration.h"

#include "platform/dialogs/Dialogs.h"
#include "platform/shell/Autostart.h"

namespace qelm {

void bt_startupClick(Dialogs& dialogs, QWidget* parent) {
    dialogs.information(parent, registerRunningProgram() ? kStartupSucceeded : kStartupFailed);
}

} // namespace qelm
