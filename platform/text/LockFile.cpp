#include "platform/text/LockFile.h"

#include <QFile>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace qelm::text {
namespace {

// The process id the file names, 0 when it names none.
qint64 holderNamedIn(int fd) {
    char text[32] = {};
    const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
    if (n <= 0)
        return 0;
    bool ok = false;
    const qint64 pid = QByteArray(text, int(n)).trimmed().toLongLong(&ok);
    return ok && pid > 0 ? pid : 0;
}

} // namespace

LockFile::LockFile(const QString& path)
    : m_path(path)
    , m_fd(::open(QFile::encodeName(path).constData(),
                  O_RDONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW, 0666)) {
    // The lock is held through a descriptor open for reading only: a descriptor open for
    // writing would keep the file system from being remounted read-only while the server runs,
    // and a read-only data folder with the lock file in it can still be locked.
    if (!m_fd.valid())
        throw IoError(
            QStringLiteral("ロックファイル %1 を開けません: %2").arg(path, errorText(errno)));
    while (::flock(m_fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR)
            continue;
        if (errno == EWOULDBLOCK) {
            const qint64 holder = holderNamedIn(m_fd.get());
            throw Held(QStringLiteral("%1 はほかのプロセス%2がロックしています")
                           .arg(path, holder > 0 ? QStringLiteral(" (PID %1) ").arg(holder)
                                                 : QStringLiteral(" ")),
                       holder);
        }
        throw IoError(
            QStringLiteral("ロックファイル %1 をロックできません: %2").arg(path, errorText(errno)));
    }
    // Ours now: it names this process, where the file can be written (closing this other
    // descriptor leaves the lock alone: a flock belongs to the descriptor that took it).
    const int writer = ::open(QFile::encodeName(path).constData(),
                              O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW);
    if (writer >= 0) {
        const QByteArray pid = QByteArray::number(qint64(::getpid())) + '\n';
        [[maybe_unused]] const ssize_t written = ::write(writer, pid.constData(), pid.size());
        ::close(writer);
    }
}

} // namespace qelm::text
