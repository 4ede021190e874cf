#pragma once

#include <QString>
#include <QStringList>

namespace qelm::server {

inline const QString kNoConnections = QStringLiteral("接続している利用者はいません。");

// "接続数：" and the number of connected PCs.
QString connectionCountText(qsizetype count);

// The connection list of the register's lines ("MAC=entry text", in register order):
// "接続一覧" and CR LF, then per PC its host name, a blank, its sender and CR LF. Empty when
// no PC is connected.
QString connectionListText(const QStringList& activePcLines);

} // namespace qelm::server
