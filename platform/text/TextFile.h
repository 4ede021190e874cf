#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace qelm::text {

// Code page 932 (the Windows mapping). A character it cannot hold is written as "?";
// bytes that are not valid CP932 read as U+FFFD. Neither throws.
QByteArray encodeCp932(const QString& text);
QString decodeCp932(const QByteArray& bytes);

enum class Encoding { Cp932, Utf8Bom, Utf16LE, Utf16BE };

// The lines of a file read whole, and the encoding to write them back in.
struct TextDocument {
    QStringList lines;
    Encoding encoding = Encoding::Cp932;
};

// All functions throw IoError when the file cannot be created, opened, read or written.

bool exists(const QString& path);

// Creates the file empty when it is missing; leaves an existing file alone.
void ensureExists(const QString& path);

// Appends the line and CR LF to an existing file, in CP932, in one write.
// A missing file is an error (the file is not created).
void appendLine(const QString& path, const QString& line);

// Reads a CP932 file line by line: a line ends at CR LF or at a lone LF; a lone CR stays
// in the line. A final line without a line end counts.
QStringList readLines(const QString& path);

// The lines of CP932 bytes, split as readLines splits a file.
QStringList decodeLines(const QByteArray& bytes);

// Reads a file whole: a UTF-8, UTF-16 LE or UTF-16 BE byte order mark is recognised,
// otherwise CP932; lines end at CR LF, at a lone CR or at a lone LF.
TextDocument readDocument(const QString& path);

// Writes every line followed by CR LF in the given encoding (with its byte order mark),
// atomically: a temporary file in the same folder, flushed, then renamed over the target.
void writeLines(const QString& path, const QStringList& lines, Encoding encoding = Encoding::Cp932);

// Replaces the file's content with the bytes, atomically, as writeLines does.
void writeBytesAtomically(const QString& path, const QByteArray& bytes);

// A new content for a file, written piece by piece to a temporary file in the same folder
// and put in the file's place by commit(): flushed to disk, then renamed over the target, so
// a crash leaves the old or the new file. Without a commit the temporary file is removed.
// Lets a long write happen first and the last piece and the rename later (under a lock).
class AtomicFileWriter {
public:
    explicit AtomicFileWriter(const QString& path);
    ~AtomicFileWriter();
    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

    void write(const QByteArray& bytes);
    void commit();

private:
    [[noreturn]] void fail(int error);

    QString m_path;
    QByteArray m_target;
    QByteArray m_temp;
    int m_fd = -1;
};

} // namespace qelm::text
