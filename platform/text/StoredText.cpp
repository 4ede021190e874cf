#include "platform/text/StoredText.h"

#include <algorithm>

namespace qelm::text {
namespace {

// The width of one code unit, and where a code unit holds LF or CR.
struct Units {
    qsizetype width;
    QByteArrayView lf;
    QByteArrayView cr;
};

Units unitsOf(Encoding encoding) {
    switch (encoding) {
    case Encoding::Utf16LE:
        return {2, QByteArrayView("\n\0", 2), QByteArrayView("\r\0", 2)};
    case Encoding::Utf16BE:
        return {2, QByteArrayView("\0\n", 2), QByteArrayView("\0\r", 2)};
    case Encoding::Utf8Bom:
    case Encoding::Cp932:
        break;
    }
    // In CP932 a trail byte is never LF or CR, so a byte split is a character split.
    return {1, QByteArrayView("\n"), QByteArrayView("\r")};
}

bool isFolded(QChar c) {
    return c == u'\r' || c == u'\n' || c == u'\t' || c == QChar(0);
}

} // namespace

bool needsFolding(QStringView text) {
    return std::any_of(text.begin(), text.end(), isFolded);
}

QString storedField(const QString& text) {
    if (!needsFolding(text))
        return text;
    QString field = text;
    for (QChar& c : field) {
        if (isFolded(c))
            c = u' ';
    }
    return field;
}

// The position of the next LF code unit from `from`, or the end.
qsizetype StoredText::nextLineFeed(QByteArrayView all, qsizetype from) const {
    if (unitsOf(m_encoding).width == 1) {
        const qsizetype at = all.indexOf('\n', from);
        return at < 0 ? all.size() : at;
    }
    const QByteArrayView lf = unitsOf(m_encoding).lf;
    for (qsizetype at = from; at + 1 < all.size(); at += 2) {
        if (all[at] == lf[0] && all[at + 1] == lf[1])
            return at;
    }
    return all.size();
}

StoredText::StoredText(const QByteArray& bytes) {
    qsizetype mark = 0;
    m_encoding = encodingOf(bytes, &mark);
    split(bytes, mark);
}

StoredText::StoredText(const QByteArray& bytes, Encoding encoding)
    : m_encoding(encoding) {
    split(bytes, 0);
}

void StoredText::split(QByteArrayView all, qsizetype at) {
    const Units units = unitsOf(m_encoding);
    m_wholeSize = at;
    while (at < all.size()) {
        const qsizetype lf = nextLineFeed(all, at);
        StoredLine line;
        if (lf >= all.size()) {
            // The last line, without a line end.
            line.text = decodeText(all.sliced(at), m_encoding);
            line.bytes =
                all.sliced(at).toByteArray() + encodeText(QStringLiteral("\r\n"), m_encoding);
            at = all.size();
            m_lastOpen = true;
        } else {
            const bool crlf =
                lf - at >= units.width && all.sliced(lf - units.width, units.width) == units.cr;
            const qsizetype textEnd = crlf ? lf - units.width : lf;
            line.text = decodeText(all.sliced(at, textEnd - at), m_encoding);
            line.bytes = all.sliced(at, lf + units.width - at).toByteArray();
            at = lf + units.width;
            m_wholeSize = at;
        }
        m_lines.push_back(std::move(line));
    }
}

StoredLine StoredText::line(const QString& text) const {
    return {text, encodeText(text + QStringLiteral("\r\n"), m_encoding)};
}

QByteArray StoredText::fileBytes(const std::vector<StoredLine>& lines) const {
    QByteArray out = byteOrderMark(m_encoding);
    qsizetype size = out.size();
    for (const StoredLine& line : lines)
        size += line.bytes.size();
    out.reserve(size);
    for (const StoredLine& line : lines)
        out += line.bytes;
    return out;
}

} // namespace qelm::text
