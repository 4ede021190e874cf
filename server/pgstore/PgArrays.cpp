/*
 * Builds PostgreSQL array literals as text. A separator is added only once the text holds more
 * than the opening brace, so an empty list gives {}.
 */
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

QByteArray arrayLiteral(const std::vector<QByteArray>& elements) {
    QByteArray text = "{";
    for (QByteArray element : elements) {
        if (text.size() > 1)
            text += ',';
        // Backslashes are doubled before quotes are escaped, so the backslash added for a quote is
        // not doubled again: a"b becomes "a\"b".
        element.replace('\\', "\\\\").replace('"', "\\\"");
        text += '"' + element + '"';
    }
    return text + '}';
}

QByteArray textArrayOf(const QStringList& texts) {
    std::vector<QByteArray> elements;
    elements.reserve(std::size_t(texts.size()));
    for (const QString& t : texts)
        elements.push_back(t.toUtf8());
    return arrayLiteral(elements);
}

} // namespace qelm
