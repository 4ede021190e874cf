#include "server/ui/DatabaseUrlMask.h"

#include <QStringList>

namespace qelm::server {
namespace {

const QString kMask = QStringLiteral("****");

bool isUri(const QString& url) {
    return url.startsWith(u"postgresql://") || url.startsWith(u"postgres://");
}

// postgresql://user:password@host,host2:port/db?key=value&password=...
QString maskedUri(const QString& url) {
    const qsizetype authority = url.indexOf(u"://") + 3;
    const qsizetype query = url.indexOf(u'?', authority);
    const QString head = query < 0 ? url : url.left(query);
    QString out = head;
    // The user's part ends at the last "@" before the query: a password that holds "/" or
    // "@" unencoded is masked whole.
    const qsizetype at = head.lastIndexOf(u'@');
    if (at > authority) {
        const qsizetype colon = head.indexOf(u':', authority);
        if (colon >= 0 && colon < at)
            out = head.left(colon + 1) + kMask + head.mid(at);
    }
    if (query < 0)
        return out;
    QStringList parameters = url.mid(query + 1).split(u'&');
    for (QString& parameter : parameters) {
        const qsizetype equals = parameter.indexOf(u'=');
        if (equals >= 0 && parameter.left(equals).compare(u"password", Qt::CaseInsensitive) == 0)
            parameter = parameter.left(equals + 1) + kMask;
    }
    return out + u'?' + parameters.join(u'&');
}

// Where the value that starts at `from` ends: a quoted value at its closing quote (backslash
// escapes), another at the next blank; the end of the text when it is not closed.
qsizetype valueEnd(const QString& text, qsizetype from) {
    const bool quoted = from < text.size() && text[from] == u'\'';
    for (qsizetype i = quoted ? from + 1 : from; i < text.size(); ++i) {
        if (text[i] == u'\\')
            ++i;
        else if (quoted ? text[i] == u'\'' : text[i].isSpace())
            return quoted ? i + 1 : i;
    }
    return text.size();
}

// host=db1 user=qelm password='it''s' dbname=qelm
QString maskedKeywords(const QString& text) {
    static const QString keyword = QStringLiteral("password");
    QString out;
    qsizetype done = 0;
    for (qsizetype i = 0; i < text.size();) {
        // A keyword starts the text or follows a blank, and "=" follows it, perhaps after blanks.
        const bool starts = (i == 0 || text[i - 1].isSpace()) &&
                            QStringView(text).mid(i).startsWith(keyword, Qt::CaseInsensitive);
        if (!starts) {
            ++i;
            continue;
        }
        qsizetype j = i + keyword.size();
        while (j < text.size() && text[j].isSpace())
            ++j;
        if (j >= text.size() || text[j] != u'=') {
            i = j;
            continue;
        }
        ++j;
        while (j < text.size() && text[j].isSpace())
            ++j;
        const qsizetype end = valueEnd(text, j);
        out += QStringView(text).mid(done, j - done);
        out += kMask;
        done = end;
        i = end;
    }
    out += QStringView(text).mid(done);
    return out;
}

} // namespace

QString maskedDatabaseUrl(const QString& url) {
    return isUri(url) ? maskedUri(url) : maskedKeywords(url);
}

} // namespace qelm::server
