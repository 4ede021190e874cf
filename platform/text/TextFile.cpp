#include "platform/text/TextFile.h"

#include "platform/errors/Errors.h"
#include "platform/text/PosixFile.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <iconv.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qelm::text {
namespace {

// QString's code units in host byte order, as iconv names them.
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
constexpr const char* kUtf16Host = "UTF-16LE";
#else
constexpr const char* kUtf16Host = "UTF-16BE";
#endif

constexpr char kUnrepresentable = '?';
constexpr char16_t kReplacement = u'\uFFFD';

// One iconv conversion descriptor, opened once and closed with the object.
class IconvHandle {
public:
    IconvHandle(const char* to, const char* from)
        : m_cd(iconv_open(to, from)) {}
    ~IconvHandle() {
        if (valid())
            iconv_close(m_cd);
    }
    IconvHandle(const IconvHandle&) = delete;
    IconvHandle& operator=(const IconvHandle&) = delete;

    bool valid() const { return m_cd != reinterpret_cast<iconv_t>(-1); }

    // Converts as much as fits; returns (size_t)-1 with errno set like iconv(3).
    size_t convert(const char** in, size_t* inLeft, char** out, size_t* outLeft) {
        return iconv(m_cd, const_cast<char**>(in), inLeft, out, outLeft);
    }
    void reset() { iconv(m_cd, nullptr, nullptr, nullptr, nullptr); }

private:
    iconv_t m_cd;
};

// Descriptors are not shareable between threads; opening them is costly and every poll of
// the server reads and writes CP932, so each thread keeps its own pair.
IconvHandle& encoder() {
    thread_local IconvHandle handle("CP932", kUtf16Host);
    return handle;
}

IconvHandle& decoder() {
    thread_local IconvHandle handle(kUtf16Host, "CP932");
    return handle;
}

bool isAscii(const QString& text) {
    for (const QChar c : text) {
        if (c.unicode() >= 0x80)
            return false;
    }
    return true;
}

bool isAscii(const QByteArray& bytes) {
    for (const char c : bytes) {
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    }
    return true;
}

bool isLeadByte(unsigned char b) {
    return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}
bool isTrailByte(unsigned char b) {
    return b >= 0x40 && b <= 0xFC && b != 0x7F;
}

// Without a working converter: ASCII passes, everything else is replaced.
QByteArray encodeAsciiOnly(const QString& text) {
    QByteArray out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            ++i;
        out.append(c.unicode() < 0x80 ? static_cast<char>(c.unicode()) : kUnrepresentable);
    }
    return out;
}

QString decodeAsciiOnly(const QByteArray& bytes) {
    QString out;
    out.reserve(bytes.size());
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        out.append(b < 0x80 ? QChar(b) : QChar(kReplacement));
    }
    return out;
}

QByteArray encodeUtf16(const QString& text, bool littleEndian) {
    QByteArray out;
    out.reserve(text.size() * 2);
    for (const QChar c : text) {
        const char lo = static_cast<char>(c.unicode() & 0xFF);
        const char hi = static_cast<char>(c.unicode() >> 8);
        out.append(littleEndian ? lo : hi);
        out.append(littleEndian ? hi : lo);
    }
    return out;
}

// Code units are taken as they stand, so that a file read whole is written back unchanged.
QString decodeUtf16(QByteArrayView bytes, bool littleEndian) {
    QString out;
    out.reserve(bytes.size() / 2 + 1);
    qsizetype i = 0;
    for (; i + 1 < bytes.size(); i += 2) {
        const auto a = static_cast<unsigned char>(bytes[i]);
        const auto b = static_cast<unsigned char>(bytes[i + 1]);
        out.append(QChar(littleEndian ? char16_t(a | b << 8) : char16_t(b | a << 8)));
    }
    if (i < bytes.size())
        out.append(QChar(kReplacement));
    return out;
}

QStringList splitLines(const QString& text, bool loneCrEndsLine) {
    QStringList lines;
    qsizetype start = 0;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text.at(i);
        if (c == u'\n') {
            lines.append(text.mid(start, i - start));
            start = i + 1;
        } else if (c == u'\r') {
            const bool crlf = i + 1 < n && text.at(i + 1) == u'\n';
            if (crlf || loneCrEndsLine) {
                lines.append(text.mid(start, i - start));
                i += crlf ? 1 : 0;
                start = i + 1;
            }
        }
    }
    if (start < n)
        lines.append(text.mid(start));
    return lines;
}

QByteArray readAll(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw IoError(QStringLiteral("%1 を開けません: %2").arg(path, file.errorString()));
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw IoError(QStringLiteral("%1 を読めません: %2").arg(path, file.errorString()));
    return bytes;
}

} // namespace

QByteArray encodeCp932(const QString& text) {
    if (isAscii(text))
        return text.toLatin1();
    IconvHandle& cd = encoder();
    if (!cd.valid())
        return encodeAsciiOnly(text);
    cd.reset();

    const auto* units = reinterpret_cast<const char16_t*>(text.utf16());
    const char* in = reinterpret_cast<const char*>(units);
    size_t inLeft = static_cast<size_t>(text.size()) * 2;
    // A code unit never takes more than two bytes, and a pair that fails takes one.
    QByteArray out(text.size() * 2, Qt::Uninitialized);
    char* outPtr = out.data();
    size_t outLeft = static_cast<size_t>(out.size());

    while (inLeft > 0) {
        if (cd.convert(&in, &inLeft, &outPtr, &outLeft) != static_cast<size_t>(-1))
            break;
        if (errno == E2BIG) {
            const qsizetype used = outPtr - out.data();
            out.resize(out.size() * 2 + 16);
            outPtr = out.data() + used;
            outLeft = static_cast<size_t>(out.size() - used);
            continue;
        }
        // EILSEQ (no CP932 form, or a lone surrogate) or EINVAL (a high surrogate at the
        // end): one "?" for the character, a surrogate pair being one character.
        const qsizetype at = (in - reinterpret_cast<const char*>(units)) / 2;
        const QChar c(units[at]);
        const bool pair =
            c.isHighSurrogate() && at + 1 < text.size() && QChar(units[at + 1]).isLowSurrogate();
        const size_t skip = pair ? 4 : 2;
        in += skip;
        inLeft -= skip;
        if (outLeft == 0) {
            const qsizetype used = outPtr - out.data();
            out.resize(out.size() + 16);
            outPtr = out.data() + used;
            outLeft = static_cast<size_t>(out.size() - used);
        }
        *outPtr++ = kUnrepresentable;
        --outLeft;
        cd.reset();
    }
    out.resize(outPtr - out.data());
    return out;
}

QString decodeCp932(const QByteArray& bytes) {
    if (isAscii(bytes))
        return QString::fromLatin1(bytes);
    IconvHandle& cd = decoder();
    if (!cd.valid())
        return decodeAsciiOnly(bytes);
    cd.reset();

    const char* in = bytes.constData();
    size_t inLeft = static_cast<size_t>(bytes.size());
    // Every CP932 character, one byte or two, becomes one UTF-16 code unit.
    QString out(bytes.size(), Qt::Uninitialized);
    auto* base = reinterpret_cast<char*>(out.data());
    char* outPtr = base;
    size_t outLeft = static_cast<size_t>(out.size()) * 2;

    while (inLeft > 0) {
        if (cd.convert(&in, &inLeft, &outPtr, &outLeft) != static_cast<size_t>(-1))
            break;
        if (errno == E2BIG) {
            const qsizetype used = outPtr - base;
            out.resize(out.size() * 2 + 8);
            base = reinterpret_cast<char*>(out.data());
            outPtr = base + used;
            outLeft = static_cast<size_t>(out.size()) * 2 - static_cast<size_t>(used);
            continue;
        }
        // An invalid or unmapped sequence reads as one U+FFFD: a lead byte with a proper
        // trail byte is taken as one character, any other bad byte alone, so that an ASCII
        // byte after a stray lead byte (a line end, say) survives.
        const auto lead = static_cast<unsigned char>(in[0]);
        const bool twoBytes =
            inLeft >= 2 && isLeadByte(lead) && isTrailByte(static_cast<unsigned char>(in[1]));
        const size_t skip = twoBytes ? 2 : 1;
        in += skip;
        inLeft -= skip;
        if (outLeft < 2) {
            const qsizetype used = outPtr - base;
            out.resize(out.size() + 8);
            base = reinterpret_cast<char*>(out.data());
            outPtr = base + used;
            outLeft = static_cast<size_t>(out.size()) * 2 - static_cast<size_t>(used);
        }
        const char16_t replacement = kReplacement;
        std::memcpy(outPtr, &replacement, 2);
        outPtr += 2;
        outLeft -= 2;
        cd.reset();
    }
    out.resize((outPtr - base) / 2);
    return out;
}

bool exists(const QString& path) {
    return QFileInfo(path).isFile();
}

void ensureExists(const QString& path) {
    if (QFileInfo::exists(path))
        return;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        if (QFileInfo::exists(path))
            return;
        throw IoError(QStringLiteral("%1 を作成できません: %2").arg(path, file.errorString()));
    }
    file.close();
    if (const int error = syncFolderOf(QFile::encodeName(path)))
        throw IoError(QStringLiteral("%1 を作成できません: %2").arg(path, errorText(error)));
}

QByteArray encodeText(const QString& text, Encoding encoding) {
    switch (encoding) {
    case Encoding::Utf8Bom:
        return text.toUtf8();
    case Encoding::Utf16LE:
        return encodeUtf16(text, true);
    case Encoding::Utf16BE:
        return encodeUtf16(text, false);
    case Encoding::Cp932:
        break;
    }
    return encodeCp932(text);
}

QString decodeText(QByteArrayView bytes, Encoding encoding) {
    switch (encoding) {
    case Encoding::Utf8Bom:
        return QString::fromUtf8(bytes);
    case Encoding::Utf16LE:
        return decodeUtf16(bytes, true);
    case Encoding::Utf16BE:
        return decodeUtf16(bytes, false);
    case Encoding::Cp932:
        break;
    }
    return decodeCp932(bytes.toByteArray());
}

Encoding encodingOf(QByteArrayView head, qsizetype* markLength) {
    Encoding encoding = Encoding::Cp932;
    if (head.startsWith("\xEF\xBB\xBF"))
        encoding = Encoding::Utf8Bom;
    else if (head.startsWith("\xFF\xFE"))
        encoding = Encoding::Utf16LE;
    else if (head.startsWith("\xFE\xFF"))
        encoding = Encoding::Utf16BE;
    if (markLength)
        *markLength = byteOrderMark(encoding).size();
    return encoding;
}

QByteArray byteOrderMark(Encoding encoding) {
    switch (encoding) {
    case Encoding::Utf8Bom:
        return QByteArrayLiteral("\xEF\xBB\xBF");
    case Encoding::Utf16LE:
        return QByteArrayLiteral("\xFF\xFE");
    case Encoding::Utf16BE:
        return QByteArrayLiteral("\xFE\xFF");
    case Encoding::Cp932:
        break;
    }
    return {};
}

QByteArray appendLine(const QString& path, const QString& line, AppendTo to, Sync sync) {
    const QByteArray target = QFile::encodeName(path);
    const auto fail = [&path](int error) -> IoError {
        return IoError(QStringLiteral("%1 に書き込めません: %2").arg(path, errorText(error)));
    };
    // O_APPEND: every write lands at the end, after whatever another writer added.
    // O_NONBLOCK: a named pipe must not hold the open; it is refused below.
    Descriptor fd(
        ::open(target.constData(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd.valid())
        throw IoError(QStringLiteral("%1 を開けません: %2").arg(path, errorText(errno)));
    struct stat st = {};
    if (::fstat(fd.get(), &st) != 0)
        throw fail(errno);
    if (!S_ISREG(st.st_mode))
        throw IoError(
            QStringLiteral("%1 は通常のファイルではありません; 書き込みません").arg(path));
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
        throw IoError(QStringLiteral("%1 は書き込み禁止です; 書き込みません").arg(path));
    const qint64 oldSize = qint64(st.st_size);

    // The encoding and the last line end, from the file's first and last bytes.
    Encoding encoding = Encoding::Cp932;
    bool endsLine = true;
    if (oldSize > 0) {
        const Descriptor reader(::open(target.constData(), O_RDONLY | O_CLOEXEC));
        char head[3] = {};
        char tail[2] = {};
        const qint64 tailAt = std::max<qint64>(0, oldSize - 2);
        if (!reader.valid() || ::pread(reader.get(), head, sizeof head, 0) < 0 ||
            ::pread(reader.get(), tail, size_t(oldSize - tailAt), tailAt) < 0)
            throw IoError(QStringLiteral("%1 を読めません: %2").arg(path, errorText(errno)));
        encoding = encodingOf(QByteArrayView(head, qsizetype(std::min<qint64>(3, oldSize))));
        if (encoding != Encoding::Cp932 && to == AppendTo::Cp932Only)
            throw IoError(
                QStringLiteral("%1 は CP932 のテキストではありません (バイト順マーク付き); "
                               "追記しません")
                    .arg(path));
        const QByteArrayView last(tail, qsizetype(oldSize - tailAt));
        endsLine = encoding == Encoding::Utf16LE   ? last == QByteArrayView("\n\0", 2)
                   : encoding == Encoding::Utf16BE ? last == QByteArrayView("\0\n", 2)
                                                   : last.endsWith('\n');
    }
    const QString text =
        (endsLine ? QString() : QStringLiteral("\r\n")) + line + QStringLiteral("\r\n");
    const QByteArray bytes = encodeText(text, encoding);

    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    int error = 0;
    while (left > 0 && error == 0) {
        const ssize_t n = ::write(fd.get(), data, size_t(left));
        if (n < 0 && errno != EINTR)
            error = errno;
        if (n > 0) {
            data += n;
            left -= n;
        }
    }
    if (error == 0 && sync == Sync::Durable && ::fdatasync(fd.get()) != 0)
        error = errno;
    if (error != 0) {
        // Nothing of the line may stay: a part would fuse with the next line appended.
        if (::ftruncate(fd.get(), oldSize) == 0)
            ::fdatasync(fd.get());
        throw fail(error);
    }
    if (const int closeError = fd.close())
        throw fail(closeError);
    return bytes;
}

QByteArray readBytes(const QString& path) {
    return readAll(path);
}

QStringList readLines(const QString& path) {
    return decodeLines(readAll(path));
}

QStringList decodeLines(const QByteArray& bytes) {
    return splitLines(decodeCp932(bytes), false);
}

TextDocument readDocument(const QString& path) {
    const QByteArray bytes = readAll(path);
    TextDocument doc;
    qsizetype mark = 0;
    doc.encoding = encodingOf(bytes, &mark);
    doc.lines = splitLines(decodeText(QByteArrayView(bytes).sliced(mark), doc.encoding), true);
    return doc;
}

void writeLines(const QString& path, const QStringList& lines, Encoding encoding) {
    QString text;
    qsizetype size = 0;
    for (const QString& line : lines)
        size += line.size() + 2;
    text.reserve(size);
    for (const QString& line : lines) {
        text += line;
        text += u"\r\n";
    }
    writeBytesAtomically(path, byteOrderMark(encoding) + encodeText(text, encoding));
}

} // namespace qelm::text
