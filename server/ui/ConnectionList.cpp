#include "server/ui/ConnectionList.h"

#include "common/NameValueList.h"

namespace qelm::server {

QString connectionCountText(qsizetype count) {
    return QStringLiteral("接続数：") + QString::number(count);
}

QString connectionListText(const QStringList& activePcLines) {
    if (activePcLines.isEmpty())
        return {};
    const QString lineEnd = QStringLiteral("\r\n");
    QString text = QStringLiteral("接続一覧") + lineEnd;
    for (const QString& line : activePcLines) {
        // The entry text is everything after the name, the MAC text before the first "=".
        const QStringList entry = splitLines(line.mid(line.indexOf(u'=') + 1));
        text += nameValue(entry, QStringLiteral("hostName")) + u' ' +
                nameValue(entry, QStringLiteral("sender")) + lineEnd;
    }
    return text;
}

} // namespace qelm::server
