#pragma once

#include <QString>
#include <optional>

class QWidget;

namespace qelm {

class Dialogs;

inline const QString kNoMessageText = QStringLiteral("メッセージを入力してください。");
inline const QString kNoSenderText = QStringLiteral("送信者を入力してください。");
inline const QString kSendQuestion = QStringLiteral("送信して良いですか？");

// What keeps a message from being sent: no message text (checked first), or no sender.
// Empty means no characters at all; blanks and line breaks count as filled in.
std::optional<QString> sendInputProblem(const QString& messageText, const QString& sender);

// The first steps of every send button: tell the user what is missing, or ask
// "送信して良いですか？". True only when the message may be sent.
bool confirmSend(Dialogs& dialogs, QWidget* parent, const QString& messageText,
                 const QString& sender);

} // namespace qelm
