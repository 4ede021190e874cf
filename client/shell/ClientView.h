#pragma once

#include "client/core/MessageAlerts.h"

#include <QStringList>

namespace qelm {

// Which messages a batch holds.
enum class MessageBatch {
    New,         // given for the first time
    AfterOutage, // given for the first time, by the first request after failed ones
    Again,       // "再表示 [1時間]": shown again, each for 10 s
};

// What the client's hidden main window presents for the delivery logic: alerts, the tray
// picture and tooltip, and the enabled state of the message entries of the tray menu.
class ClientView {
public:
    virtual ~ClientView() = default;
    // An alert about the connection (refusal, recovery); it keeps the display time last set.
    virtual void showNotice(const AlertContent& alert) = 0;
    // Alerts for message records that passed the keyword filter, oldest first. The user's
    // sight of one is told to ClientController::acknowledge with its record. Throws
    // ConversionError at a record whose level is not a whole number; those before it are
    // shown.
    virtual void showMessages(const QStringList& records, MessageBatch batch) = 0;
    // 0: normal, 1: failure.
    virtual void setTrayIcon(int index) = 0;
    virtual void setToolTip(const QString& text) = 0;
    // "再表示 [1時間]", "履歴表示" and "メッセージ送信".
    virtual void setMessageEntriesEnabled(bool enabled) = 0;
    // A start-up or timer step failed; the program goes on.
    virtual void reportError(const QString& message) = 0;
    // The start-up's connection test is over: whether the server was reached.
    virtual void startConnectionKnown(bool /*reached*/) {}
};

} // namespace qelm
