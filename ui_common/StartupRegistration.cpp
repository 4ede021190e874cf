#include "ui_common/StartupRegistration.h"

#include "platform/dialogs/Dialogs.h"
#include "platform/shell/Autostart.h"

namespace qelm {

void bt_startupClick(Dialogs& dialogs, QWidget* parent) {
    if (isRunningProgramRegistered() && dialogs.question(parent, kStartupAskOff)) {
        dialogs.information(parent,
                            unregisterRunningProgram() ? kStartupOffSucceeded : kStartupOffFailed);
        return;
    }
    dialogs.information(parent, registerRunningProgram() ? kStartupSucceeded : kStartupFailed);
}

} // namespace qelm
