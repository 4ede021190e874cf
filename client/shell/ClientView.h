#pragma once

#include "client/core/MessageAlerts.h"

#include <optional>

namespace qelm {

// What the client's hidden main window presents for the polling logic: desktop alerts, the
// tray picture and the enabled state of the message entries of the tray menu.
class ClientView {
public:
    virtual ~ClientView() = default;
    // Shows an alert. With a display time, that time is set on the alert manager first;
    // without, the alert keeps the time last set there.
    virtual void showAlert(const AlertContent& alert, std::optional<int> displayTimeMs) = 0;
    // Shows the alert of a message record for the given time. The user's sight of it (its
    // close button, a click, the button of an important one) is told to
    // ClientController::acknowledge with the record.
    virtual void showMessageAlert(const AlertContent& alert, const QString& record,
                                  int displayTimeMs) = 0;
    // Shows the alert that stands for many messages at once; a click on it opens the
    // history window.
    virtual void showSummaryAlert(const AlertContent& alert, int displayTimeMs) = 0;
    // 0: normal, 1: failure.
    virtual void setTrayIcon(int index) = 0;
    // "再表示 [1時間]", "履歴表示" and "メッセージ送信".
    virtual void setMessageEntriesEnabled(bool enabled) = 0;
    // A start-up or timer step failed; the program goes on.
    virtual void reportError(const QString& message) = 0;
    // The start-up's connection test is over: whether the server was reached.
    virtual void startConnectionKnown(bool /*reached*/) {}
};

} // namespace qelm
