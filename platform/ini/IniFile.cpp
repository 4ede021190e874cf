/*
 * Reads an INI file once into memory, keeping both the decoded lines and each line's stored bytes,
 * and rewrites it one key at a time. The constructor detects the encoding (UTF-8 with or without a
 * byte order mark, otherwise CP932) and the first line's line end, then splits the bytes into
 * lines. classify parses one line on demand, and findKey, readString and writeString call it on
 * every pass, so m_lines and m_raw are the only parsed state, kept index-aligned. writeString
 * edits copies of both lists, writes the whole file, and adopts the copies only after the write
 * succeeds.
 */
#include "platform/ini/IniFile.h"

#include "platform/errors/Errors.h"
#include "platform/text/TextFile.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <limits>

namespace qelm {
namespace {

const QByteArray kUtf8Bom("\xEF\xBB\xBF");

bool isBlank(QChar c) {
    return c == u' ' || c == u'\t';
}

// Only spaces and tabs: form feeds and other control characters belong to the value.
QStringView trimBlanks(QStringView s) {
    // Example: "\t a b " gives "a b"; an all-blank view gives an empty slice.
    qsizetype begin = 0;
    qsizetype end = s.size();
    while (begin < end && isBlank(s[begin]))
        ++begin;
    while (end > begin && isBlank(s[end - 1]))
        --end;
    return s.sliced(begin, end - begin);
}

// Stateless, so that a sequence cut off by the end of the file counts as an error.
bool isValidUtf8(const QByteArray& bytes) {
    // With ConvertInitialBom a leading byte order mark is just a character, not an error; the
    // decoded text is thrown away and only hasError matters.
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom |
                                                       QStringConverter::Flag::Stateless);
    const QString ignored = decoder.decode(bytes);
    return !decoder.hasError();
}

// What one line of the file is.
struct Line {
    // Other covers text without "=" and lines whose name before "=" is empty; such lines are kept
    // as they are but never matched.
    enum class Kind { Other, Blank, Comment, Section, Key };
    Kind kind = Kind::Other;
    QStringView name;     // section or key name, blanks trimmed
    qsizetype equals = 0; // position of the "=" of a key line
};

// Checks in order: blank, comment starting with ";" or "#", section, key. A section with no "]"
// takes the rest of the line as its name, so "[Main" names Main. The "=" is searched in the
// untrimmed text so equals indexes the stored line: "  Port = 80" gives name Port and equals 7.
Line classify(const QString& text) {
    Line line;
    const QStringView t = trimBlanks(text);
    if (t.isEmpty()) {
        line.kind = Line::Kind::Blank;
    } else if (t.front() == u';' || t.front() == u'#') {
        line.kind = Line::Kind::Comment;
    } else if (t.front() == u'[') {
        const qsizetype close = t.indexOf(u']');
        line.kind = Line::Kind::Section;
        line.name = trimBlanks(close < 0 ? t.sliced(1) : t.sliced(1, close - 1));
    } else if (const qsizetype eq = text.indexOf(u'='); eq >= 0) {
        line.name = trimBlanks(QStringView(text).first(eq));
        if (!line.name.isEmpty()) {
            line.kind = Line::Kind::Key;
            line.equals = eq;
        }
    }
    return line;
}

bool sameName(QStringView a, QStringView b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

[[noreturn]] void throwWriteError(const QString& path) {
    throw IoError(QStringLiteral("%1 に書き込めません").arg(path));
}

} // namespace

// A missing file leaves the object empty with m_exists false. A file that cannot be opened or read
// sets m_unreadable, which makes every later writeString throw instead of replacing content it
// never saw.
IniFile::IniFile(QString path, text::FileAccess access)
    : m_path(std::move(path))
    , m_access(access) {
    QFile file(m_path);
    if (!file.exists())
        return;
    if (!file.open(QIODevice::ReadOnly)) {
        m_unreadable = true;
        return;
    }
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        m_unreadable = true;
        return;
    }
    m_exists = true;

    // The mark counts only if the rest is valid UTF-8; otherwise the whole file, mark included, is
    // checked, and if that check fails the file is read as CP932.
    if (bytes.startsWith(kUtf8Bom) && isValidUtf8(bytes.sliced(kUtf8Bom.size()))) {
        m_bom = true;
        bytes.remove(0, kUtf8Bom.size());
    } else {
        m_cp932 = !isValidUtf8(bytes);
    }
    // Only the first line decides, and firstLf > 0 ignores a file that starts with LF. Lines added
    // later use this line end.
    const qsizetype firstLf = bytes.indexOf('\n');
    if (firstLf > 0 && bytes.at(firstLf - 1) == '\r')
        m_newline = QStringLiteral("\r\n");

    // LF and CR never occur inside a multi-byte character of UTF-8 or CP932, so the bytes
    // can be cut into lines before decoding; each line keeps its stored bytes.
    qsizetype start = 0;
    while (start < bytes.size()) {
        qsizetype end = bytes.indexOf('\n', start);
        const qsizetype next = end < 0 ? bytes.size() : end + 1;
        if (end < 0)
            end = bytes.size();
        // Example: "a=1\r\nb=2" gives content "a=1" with raw bytes "a=1\r\n", then content "b=2"
        // with raw bytes "b=2", since no LF follows.
        if (end > start && bytes.at(end - 1) == '\r')
            --end;
        const QByteArray content = bytes.sliced(start, end - start);
        m_lines.append(m_cp932 ? text::decodeCp932(content) : QString::fromUtf8(content));
        // With its line end; a last line without LF (a lone CR ends it too) gets one written.
        m_raw.append(bytes.sliced(start, (bytes.at(next - 1) == '\n' ? next : end) - start));
        start = next;
    }
}

// Scans from the top on each call. Keys before any section header never match, a repeated header
// of the section turns matching on again, and the first match wins.
qsizetype IniFile::findKey(const QString& section, const QString& key) const {
    bool inSection = false;
    for (qsizetype i = 0; i < m_lines.size(); ++i) {
        const Line line = classify(m_lines[i]);
        if (line.kind == Line::Kind::Section)
            inSection = sameName(line.name, section);
        else if (inSection && line.kind == Line::Kind::Key && sameName(line.name, key))
            return i;
    }
    return -1;
}

QString IniFile::readString(const QString& section, const QString& key,
                            const QString& defaultValue) const {
    const qsizetype i = findKey(section, key);
    if (i < 0)
        return defaultValue;
    const QString& text = m_lines[i];
    // equals + 1 starts just past the first "=", so for "k = a=b" the value is "a=b".
    return trimBlanks(QStringView(text).sliced(classify(text).equals + 1)).toString();
}

bool IniFile::contains(const QString& section, const QString& key) const {
    return findKey(section, key) >= 0;
}

QByteArray IniFile::encodeLine(const QString& line) const {
    return m_cp932 ? text::encodeCp932(line) : line.toUtf8();
}

void IniFile::writeString(const QString& section, const QString& key, const QString& value) {
    // Throws before anything is built when the file could not be read.
    if (m_unreadable)
        throwWriteError(m_path);

    const QByteArray newline = m_newline.toLatin1();
    QStringList lines = m_lines;
    QList<QByteArray> raw = m_raw;
    // A replaced line keeps its own CRLF or LF, or takes the file's newline if it had none. An
    // inserted line always takes the file's newline. Both lists change together so their indexes
    // stay aligned.
    auto put = [&](qsizetype at, const QString& text, bool replace) {
        if (replace) {
            // The line keeps its own line end.
            const QByteArray& old = raw[at];
            const QByteArray end = old.endsWith("\r\n") ? QByteArray("\r\n")
                                   : old.endsWith('\n') ? QByteArray("\n")
                                                        : newline;
            lines[at] = text;
            raw[at] = encodeLine(text) + end;
        } else {
            lines.insert(at, text);
            raw.insert(at, encodeLine(text) + newline);
        }
    };

    if (const qsizetype i = findKey(section, key); i >= 0) {
        // Keep the key as spelled and the blanks around "=", replace only the value.
        const QString& old = lines[i];
        // Example: for "Port = 80" and value 90, equals is 5 and the blank after it is skipped to
        // 7, so the line becomes "Port = 90".
        qsizetype valueStart = classify(old).equals + 1;
        while (valueStart < old.size() && isBlank(old[valueStart]))
            ++valueStart;
        put(i, old.first(valueStart) + value, true);
    } else {
        qsizetype header = -1;
        qsizetype insertAt = -1;
        // Finds the section's first header and the last line in it that is neither blank nor a
        // comment, stopping at the next header. The new key goes right after that entry, ahead of
        // trailing blanks and comments, or right after the header when the section is empty.
        for (qsizetype i = 0; i < lines.size(); ++i) {
            const Line line = classify(lines[i]);
            if (line.kind == Line::Kind::Section) {
                if (header >= 0)
                    break;
                if (sameName(line.name, section))
                    header = insertAt = i;
            } else if (header >= 0 && line.kind != Line::Kind::Blank &&
                       line.kind != Line::Kind::Comment) {
                insertAt = i;
            }
        }
        const QString entry = key + u'=' + value;
        if (header >= 0) {
            put(insertAt + 1, entry, false);
        } else {
            // When the section is missing, its header and the entry are appended at the end of the
            // file.
            put(lines.size(), u'[' + section + u']', false);
            put(lines.size(), entry, false);
        }
    }

    // A value written as it stands leaves the file alone, so settings kept on a read-only
    // file system (an installed service's /etc) can be "rewritten" at every start.
    if (raw == m_raw && m_exists)
        return;

    // The mark is written back only if one was read. Each line without LF gets the file's newline,
    // so a rewritten file ends with a line end.
    QByteArray bytes = m_bom ? kUtf8Bom : QByteArray();
    for (const QByteArray& line : raw) {
        bytes += line;
        if (!line.endsWith('\n'))
            bytes += newline; // a last line that had no line end
    }

    try {
        // An IoError from the atomic write is rethrown with the fixed message for this path;
        // m_lines and m_raw are replaced only after success.
        text::writeBytesAtomically(m_path, bytes, m_access);
    } catch (const IoError&) {
        throwWriteError(m_path);
    }
    m_lines = std::move(lines);
    m_raw = std::move(raw);
    m_exists = true;
}

// Examples: "$FFFFFFFF" builds 4294967295, below kLimit, and as unsigned hex becomes -1; "-0x10"
// is signed, so it gives -16; "2147483648" passes the digit loop but fails the range check.
std::optional<qint32> IniFile::parseInteger(const QString& text) {
    QStringView s = QStringView(text).trimmed();
    bool negative = false;
    bool signed_ = false;
    if (!s.isEmpty() && (s.front() == u'-' || s.front() == u'+')) {
        negative = s.front() == u'-';
        signed_ = true;
        s = s.sliced(1);
    }
    int base = 10;
    if (s.startsWith(u"0x", Qt::CaseInsensitive)) {
        base = 16;
        s = s.sliced(2);
    } else if (s.startsWith(u'$')) {
        base = 16;
        s = s.sliced(1);
    }
    if (s.isEmpty())
        return std::nullopt;

    constexpr quint64 kLimit = 0x100000000ULL; // beyond any 32-bit value, checked per digit
    quint64 magnitude = 0;
    for (const QChar c : s) {
        const char16_t u = c.unicode();
        int digit = -1;
        if (u >= u'0' && u <= u'9')
            digit = u - u'0';
        else if (base == 16 && u >= u'a' && u <= u'f')
            digit = u - u'a' + 10;
        else if (base == 16 && u >= u'A' && u <= u'F')
            digit = u - u'A' + 10;
        if (digit < 0)
            return std::nullopt;
        magnitude = magnitude * base + digit;
        // Checking after every digit keeps magnitude below 2^32 before each step, so the multiply
        // never comes near the limits of quint64.
        if (magnitude >= kLimit)
            return std::nullopt;
    }

    // Unsigned hex is taken as a bit pattern: 80000000 to FFFFFFFF become negative values.
    if (base == 16 && !signed_)
        return static_cast<qint32>(static_cast<quint32>(magnitude));
    const qint64 value =
        negative ? -static_cast<qint64>(magnitude) : static_cast<qint64>(magnitude);
    if (value < std::numeric_limits<qint32>::min() || value > std::numeric_limits<qint32>::max())
        return std::nullopt;
    return static_cast<qint32>(value);
}

} // namespace qelm
