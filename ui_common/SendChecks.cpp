#include "ui_common/SendChecks.h"

#include "platform/dialogs/Dialogs.h"

namespace qelm {

std::optional<QString> sendInputProblem(const QString& messageText, const QString& sender) {
    if (messageText.isEmpty())
        return kNoMessageText;
    if (sender.isEmpty())
        return kNoSenderText;
    return std::nullopt;
}

bool confirmSend(Dialogs& dialogs, QWidget* parent, const QString& messageText,
                 const QString& sender) {
    if (const auto problem = sendInputProblem(messageText, sender)) {
        dialogs.information(parent, *problem);
        return false;
    }
    return dialogs.question(parent, kSendQuestion);
}

} // namespace qelm
