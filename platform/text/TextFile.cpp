#include "platform/text/TextFile.h"

#include "platform/errors/Errors.h"

#include <QFile>
#include <QFileInfo>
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

QByteArray encodeDocument(const QString& text, Encoding encoding) {
    switch (encoding) {
    case Encoding::Utf8Bom:
        return QByteArray("\xEF\xBB\xBF") + text.toUtf8();
    case Encoding::Utf16LE:
        return QByteArray("\xFF\xFE") + encodeUtf16(text, true);
    case Encoding::Utf16BE:
        return QByteArray("\xFE\xFF") + encodeUtf16(text, false);
    case Encoding::Cp932:
        break;
    }
    return encodeCp932(text);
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
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly) && !QFileInfo::exists(path))
        throw IoError(QStringLiteral("%1 を作成できません: %2").arg(path, file.errorString()));
}

void appendLine(const QString& path, const QString& line) {
    QFile file(path);
    // Unbuffered, so the line and its end reach the file in one write() on an O_APPEND
    // descriptor and never interleave with another writer's line.
    if (!file.open(QIODevice::Append | QIODevice::ExistingOnly | QIODevice::Unbuffered))
        throw IoError(QStringLiteral("%1 を開けません: %2").arg(path, file.errorString()));
    const QByteArray bytes = encodeCp932(line) + "\r\n";
    if (file.write(bytes) != bytes.size())
        throw IoError(QStringLiteral("%1 に書き込めません: %2").arg(path, file.errorString()));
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
    QString text;
    if (bytes.startsWith("\xEF\xBB\xBF")) {
        doc.encoding = Encoding::Utf8Bom;
        text = QString::fromUtf8(QByteArrayView(bytes).sliced(3));
    } else if (bytes.startsWith("\xFF\xFE")) {
        doc.encoding = Encoding::Utf16LE;
        text = decodeUtf16(QByteArrayView(bytes).sliced(2), true);
    } else if (bytes.startsWith("\xFE\xFF")) {
        doc.encoding = Encoding::Utf16BE;
        text = decodeUtf16(QByteArrayView(bytes).sliced(2), false);
    } else {
        text = decodeCp932(bytes);
    }
    doc.lines = splitLines(text, true);
    return doc;
}

// Every step's result is checked: a short write (disk full, file size limit) must never
// count as success.
AtomicFileWriter::AtomicFileWriter(const QString& path)
    : m_path(path)
    , m_target(QFile::encodeName(path))
    , m_temp(m_target + ".XXXXXX") {
    m_fd = ::mkostemp(m_temp.data(), O_CLOEXEC);
    if (m_fd < 0) {
        m_temp.clear();
        fail(errno);
    }
    struct stat st = {};
    const mode_t mode = ::stat(m_target.constData(), &st) == 0 ? (st.st_mode & 07777) : 0644;
    if (::fchmod(m_fd, mode) != 0)
        fail(errno);
}

AtomicFileWriter::~AtomicFileWriter() {
    if (m_fd >= 0)
        ::close(m_fd);
    if (!m_temp.isEmpty())
        ::unlink(m_temp.constData());
}

void AtomicFileWriter::fail(int error) {
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    if (!m_temp.isEmpty())
        ::unlink(m_temp.constData());
    m_temp.clear();
    throw IoError(QStringLiteral("%1 に書き込めません: %2")
                      .arg(m_path, QString::fromLocal8Bit(std::strerror(error))));
}

void AtomicFileWriter::write(const QByteArray& bytes) {
    if (m_fd < 0)
        fail(EBADF);
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(m_fd, data, static_cast<size_t>(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail(errno);
        }
        data += n;
        left -= n;
    }
}

void AtomicFileWriter::commit() {
    if (m_fd < 0)
        fail(EBADF);
    if (::fsync(m_fd) != 0)
        fail(errno);
    const int fd = m_fd;
    m_fd = -1;
    if (::close(fd) != 0)
        fail(errno);
    if (::rename(m_temp.constData(), m_target.constData()) != 0)
        fail(errno);
    m_temp.clear();
}

// Writes to a temporary file in the target's folder, syncs it and renames it over the
// target, so a crash leaves the old or the new file, never a part.
void writeBytesAtomically(const QString& path, const QByteArray& bytes) {
    AtomicFileWriter writer(path);
    writer.write(bytes);
    writer.commit();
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
    const QByteArray bytes = encodeDocument(text, encoding);

    writeBytesAtomically(path, bytes);
}

} // namespace qelm::text
