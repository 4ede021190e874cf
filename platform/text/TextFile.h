#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <sys/stat.h>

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

// Creates the file empty when it is missing (and syncs its folder, so that it stays);
// leaves an existing file alone.
void ensureExists(const QString& path);

// The text of a file without its byte order mark, and back.
QByteArray encodeText(const QString& text, Encoding encoding);
QString decodeText(QByteArrayView bytes, Encoding encoding);
// The encoding a file's first bytes show, and the length of its byte order mark.
Encoding encodingOf(QByteArrayView head, qsizetype* markLength = nullptr);
QByteArray byteOrderMark(Encoding encoding);

// Which files appendLine writes to.
enum class AppendTo {
    AnyText,  // a file with a byte order mark gets the line in its own encoding
    Cp932Only // a file with a byte order mark is refused (IoError), nothing written
};

// Whether appendLine waits for the line to reach the disk.
enum class Sync {
    Durable, // synced before appendLine returns: a power cut keeps what it reported written
    Buffered // written back by the system later (a log line is not worth the wait)
};

// Appends the line and CR LF to an existing regular file, in CP932 (or, with AnyText, in the
// encoding its byte order mark shows). A last line without a line end gets one first. All or
// nothing: a write that fails part-way is cut back to the old size. A missing file, a file
// that is not a regular file and a file without any write permission are errors (nothing is
// created or written). Follows a symbolic link to its target. Returns the bytes added.
QByteArray appendLine(const QString& path, const QString& line, AppendTo to = AppendTo::AnyText,
                      Sync sync = Sync::Durable);

// A file's bytes, as stored.
QByteArray readBytes(const QString& path);

// Reads a CP932 file line by line: a line ends at CR LF or at a lone LF; a lone CR stays
// in the line. A final line without a line end counts.
QStringList readLines(const QString& path);

// The lines of CP932 bytes, split as readLines splits a file.
QStringList decodeLines(const QByteArray& bytes);

// Reads a file whole: a UTF-8, UTF-16 LE or UTF-16 BE byte order mark is recognised,
// otherwise CP932; lines end at CR LF, at a lone CR or at a lone LF.
TextDocument readDocument(const QString& path);

// Writes every line followed by CR LF in the given encoding (with its byte order mark),
// atomically as AtomicFileWriter does.
void writeLines(const QString& path, const QStringList& lines, Encoding encoding = Encoding::Cp932);

// Who may read a file the program writes: as the umask says, or its owner only (a file that
// holds a secret).
enum class FileAccess { Shared, Private };

// Replaces the file's content with the bytes, atomically, as writeLines does.
void writeBytesAtomically(const QString& path, const QByteArray& bytes,
                          FileAccess access = FileAccess::Shared);

// A new content for a file, written piece by piece to a temporary file in the same folder
// (".<name>.tmp-XXXXXX") and put in the file's place by commit(): synced to disk, renamed over the
// target, then the folder synced, so a crash leaves the old or the new file and a power cut
// keeps what commit() reported. Without a commit the temporary file is removed. Lets a long
// write happen first and the last piece and the rename later (under a lock).
//
// The file keeps its identity as far as users rely on it: a symbolic link is followed and its
// target rewritten; the target keeps its mode and owner; anything that is not a regular file
// (a device, a folder), a file without any write permission (mode 0444) and a link whose
// target is missing are refused with IoError before anything is written.
// A new file gets the mode the umask gives (Private: 0600 at most; a private file that exists
// loses what group and others could do).
class AtomicFileWriter {
public:
    explicit AtomicFileWriter(const QString& path, FileAccess access = FileAccess::Shared);
    ~AtomicFileWriter();
    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

    void write(const QByteArray& bytes);
    void commit();

private:
    // Closes and removes the temporary file.
    void discard();
    [[noreturn]] void fail(int error);
    [[noreturn]] void refuse(const QString& why);
    // The file to write: `path`, or the target of the link it names; refuses what may not be
    // replaced. Sets m_target and m_existing.
    void resolveTarget();

    QString m_path;
    QByteArray m_target;
    QByteArray m_temp;
    int m_fd = -1;
    bool m_existing = false;
    struct stat m_stat = {};
};

// Removes the temporary files that AtomicFileWriter leaves beside `path` (or beside the
// target of the link `path` names) when the process dies while writing. Returns the paths
// removed. Call it when no writer of the file runs (at start).
QStringList removeStrayTemporaries(const QString& path);
// Why the file cannot be appended to or rewritten (as the system's error text), or empty when
// it can: the file, or for a missing file its folder, must be writable, and so must the
// folder, where a rewrite puts its temporary file.
QString whyNotWritable(const QString& path);
// Whether a file name is one that AtomicFileWriter gives the temporary files of `fileName`
// (".<fileName>.tmp-" and six letters or digits).
bool isTemporaryName(const QString& name, const QString& fileName);
// What the names of the temporary files of `fileName` begin with.
QString temporaryPrefix(const QString& fileName);

} // namespace qelm::text
