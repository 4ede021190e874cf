/*
 * Helpers for name=value texts: split text into lines, find a name's value, and join lines back
 * with CR LF.
 */
#include "common/NameValueList.h"

namespace qelm {

QString nameValue(const QStringList& lines, const QString& name) {
    for (const QString& line : lines) {
        const qsizetype eq = line.indexOf(u'=');
        if (eq >= 0 && QStringView(line).left(eq).compare(name, Qt::CaseInsensitive) == 0)
            return line.mid(eq + 1);
    }
    return {};
}

QStringList splitLines(const QString& text) {
    QStringList lines;
    qsizetype start = 0;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text[i];
        if (c != u'\r' && c != u'\n')
            continue;
        lines.append(text.mid(start, i - start));
        // CR LF is one break: "a\r\nb" gives "a", "b", while "a\r\rb" gives "a", "", "b".
        if (c == u'\r' && i + 1 < n && text[i + 1] == u'\n')
            ++i;
        start = i + 1;
    }
    // A trailing break adds no empty last line: "a\n" gives only "a".
    if (start < n)
        lines.append(text.mid(start));
    return lines;
}

QString listText(const QStringList& lines) {
    qsizetype size = 0;
    // Plus 2 for each CR LF, so the reserve matches the final size exactly.
    for (const QString& line : lines)
        size += line.size() + 2;
    QString out;
    out.reserve(size);
    for (const QString& line : lines) {
        out += line;
        out += QStringLiteral("\r\n");
    }
    return out;
}

} // namespace qelm
