#include "platform/text/FileIdentity.h"

#include "platform/errors/Errors.h"
#include "platform/text/PosixFile.h"

#include <QFile>
#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qelm {
namespace {

constexpr qint64 kNsPerSecond = 1000000000;

qint64 nanoseconds(const timespec& t) {
    return qint64(t.tv_sec) * kNsPerSecond + t.tv_nsec;
}

FileIdentity identityOf(const struct stat& st) {
    return {quint64(st.st_dev), quint64(st.st_ino), qint64(st.st_size), nanoseconds(st.st_mtim),
            nanoseconds(st.st_ctim)};
}

[[noreturn]] void fail(const char* what, const QString& path, int error) {
    throw IoError(QString::fromUtf8(what).arg(path, text::errorText(error)));
}

} // namespace

std::optional<FileIdentity> FileIdentity::of(const QString& path) {
    return of(QFile::encodeName(path));
}

std::optional<FileIdentity> FileIdentity::of(const QByteArray& encodedPath) {
    struct stat st = {};
    if (::stat(encodedPath.constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    return identityOf(st);
}

qint64 fileStampClockNs() {
    timespec now = {};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    return nanoseconds(now);
}

FileSnapshot readSnapshot(const QString& path, qint64 offset) {
    // O_NONBLOCK: a named pipe must not hold the reader; only regular files are read.
    const text::Descriptor fd(
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0)
        fail("%1 を開けません: %2", path, errno);
    struct stat kind = {};
    if (::fstat(fd.get(), &kind) != 0)
        fail("%1 を読めません: %2", path, errno);
    if (!S_ISREG(kind.st_mode))
        throw IoError(QStringLiteral("%1 は通常のファイルではありません; 読みません").arg(path));
    // A writer may change the file while it is read; a few tries give a consistent picture
    // in all but pathological cases, and the caller learns when they did not.
    constexpr int kTries = 3;
    FileSnapshot snap;
    for (int attempt = 0; attempt < kTries; ++attempt) {
        struct stat before = {};
        if (::fstat(fd.get(), &before) != 0)
            fail("%1 を読めません: %2", path, errno);
        const qint64 size = std::max<qint64>(0, qint64(before.st_size) - offset);
        // One byte more than expected, to notice growth during the read.
        snap.bytes.resize(size + 1);
        qint64 got = 0;
        while (got < snap.bytes.size()) {
            const ssize_t n = ::pread(fd.get(), snap.bytes.data() + got,
                                      size_t(snap.bytes.size() - got), offset + got);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                fail("%1 を読めません: %2", path, errno);
            }
            if (n == 0)
                break;
            got += n;
        }
        snap.bytes.truncate(got);
        struct stat after = {};
        if (::fstat(fd.get(), &after) != 0)
            fail("%1 を読めません: %2", path, errno);
        snap.identity = identityOf(after);
        snap.stable = got == size && identityOf(before) == snap.identity;
        if (snap.stable)
            break;
    }
    return snap;
}

} // namespace qelm
