#pragma once

#include <QString>

class QWidget;

namespace qelm {

class Dialogs;

inline const QString kStartupButtonText = QStringLiteral("スタートアップ登録");
inline const QString kStartupSucceeded = QStringLiteral("登録成功");
inline const QString kStartupFailed = QStringLiteral("登録失敗");

// bt_startupClick of both settings windows: registers the running program in the user's
// autostart folder and says "登録成功" or "登録失敗". Nothing is logged.
void bt_startupClick(Dialogs& dialogs, QWidget* parent);

} // namespace qelm
