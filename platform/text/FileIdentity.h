#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace qelm {

// What tells one state of a file from another without reading it: device, inode, size, and
// the times of the last modification and of the last change, to the nanosecond.
struct FileIdentity {
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = 0;
    qint64 modifiedNs = 0;
    qint64 changedNs = 0;

    bool operator==(const FileIdentity&) const = default;

    // The identity of the file at `path`; nullopt when there is none (or it cannot be seen).
    static std::optional<FileIdentity> of(const QString& path);
    // The same for a path already in the file system's encoding (QFile::encodeName).
    static std::optional<FileIdentity> of(const QByteArray& encodedPath);

    // True when any later change of the file is bound to show in its identity. The kernel
    // stamps changes with a clock that advances in ticks of a few milliseconds, so a second
    // change within the tick of the last one can keep size and times; once the stamp clock
    // read before looking at the file has passed the last change, that cannot happen.
    bool settledBy(qint64 stampClockNs) const { return changedNs < stampClockNs; }
};

// The clock the kernel stamps file changes with (coarse real time), in nanoseconds.
qint64 fileStampClockNs();

// A file's bytes from `offset` to its end, and its identity at the time of reading.
struct FileSnapshot {
    QByteArray bytes;
    FileIdentity identity;
    // False when the file changed while it was read; the bytes may then be torn.
    bool stable = true;
};

// Throws IoError when the file cannot be opened or read.
FileSnapshot readSnapshot(const QString& path, qint64 offset = 0);

} // namespace qelm
