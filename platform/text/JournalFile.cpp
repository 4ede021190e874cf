#include "platform/text/JournalFile.h"

#include "platform/errors/Errors.h"
#include "platform/text/PosixFile.h"
#include "platform/text/TextFile.h"

#include <QFile>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace qelm::text {

JournalFile::~JournalFile() {
    close();
}

void JournalFile::fail(const char* what, int error) const {
    throw IoError(
        QStringLiteral("%1 %2: %3").arg(QString::fromLatin1(what), m_path, errorText(error)));
}

void JournalFile::open(const QString& path) {
    close();
    m_path = path;
    const bool existed = exists(path);
    m_fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC,
                  0666);
    if (m_fd < 0)
        fail("cannot open", errno);
    // A new name survives a power cut only once its folder is synced.
    if (!existed)
        syncFolderOf(QFile::encodeName(path));
}

void JournalFile::close() {
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

void JournalFile::append(const QByteArray& bytes) {
    if (m_fd < 0)
        fail("not open", EBADF);
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(m_fd, bytes.constData() + done, std::size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            fail("cannot append to", n < 0 ? errno : EIO);
        done += n;
    }
}

void JournalFile::sync() {
    if (m_fd >= 0 && ::fdatasync(m_fd) != 0)
        fail("cannot sync", errno);
}

void JournalFile::replace(const QByteArray& bytes) {
    writeBytesAtomically(m_path, bytes);
    open(m_path);
}

} // namespace qelm::text
