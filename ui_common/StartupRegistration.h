#pragma once

#include <QString>

class QWidget;

namespace qelm {

class Dialogs;

inline const QString kStartupButtonText = QStringLiteral("スタートアップ登録");
inline const QString kStartupSucceeded = QStringLiteral("登録成功");
inline const QString kStartupFailed = QStringLiteral("登録失敗");
inline const QString kStartupAskOff = QStringLiteral("スタートアップ登録を解除しますか？");
inline const QString kStartupOffSucceeded = QStringLiteral("登録解除成功");
inline const QString kStartupOffFailed = QStringLiteral("登録解除失敗");

// bt_startupClick of both settings windows: registers the running program for the user's
// log-on and says "登録成功" or "登録失敗". When it is registered already (by the user or by
// the package for every user), it first asks whether to turn that off; Yes turns it off and
// says "登録解除成功" or "登録解除失敗". Nothing is logged.
void bt_startupClick(Dialogs& dialogs, QWidget* parent);

} // namespace qelm
