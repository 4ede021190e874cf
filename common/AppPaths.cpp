#include "common/AppPaths.h"

#include <QStringList>

namespace qelm {

QString settingsPathFor(const QString& executablePath) {
    const qsizetype slash = executablePath.lastIndexOf(u'/');
    const qsizetype dot = executablePath.lastIndexOf(u'.');
    const QString stem = dot > slash + 1 ? executablePath.left(dot) : executablePath;
    return stem + QStringLiteral(".ini");
}

QString trayTip(const QString& folder) {
    // Items are cut at every separator and every blank or control character; the separator
    // that ends the path leaves a last, empty item, so the word before it names the folder.
    QStringList items{QString()};
    for (const QChar c : folder) {
        if (c == u'/' || c == u'\\' || c.unicode() <= 0x20)
            items.append(QString());
        else
            items.last() += c;
    }
    return QStringLiteral("qelm ") + (items.size() >= 2 ? items[items.size() - 2] : QString());
}

} // namespace qelm
