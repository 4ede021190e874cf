#include "server/pgstore/PgArrays.h"

namespace qelm {

QByteArray numberArrayOf(const std::vector<qint64>& numbers) {
    QByteArray text = "{";
    for (const qint64 n : numbers) {
        if (text.size() > 1)
            text += ',';
        text += QByteArray::number(n);
    }
    return text + '}';
}

QByteArray textArrayOf(const QStringList& texts) {
    QByteArray text = "{";
    for (const QString& t : texts) {
        if (text.size() > 1)
            text += ',';
        QByteArray element = t.toUtf8();
        element.replace('\\', "\\\\").replace('"', "\\\"");
        text += '"' + element + '"';
    }
    return text + '}';
}

} // namespace qelm
