#include "platform/text/PosixFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace qelm::text {

Descriptor::~Descriptor() {
    close();
}

int Descriptor::close() {
    if (m_fd < 0)
        return 0;
    const int fd = m_fd;
    m_fd = -1;
    return ::close(fd) == 0 ? 0 : errno;
}

QString errorText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

QByteArray folderOf(const QByteArray& encodedPath) {
    const qsizetype slash = encodedPath.lastIndexOf('/');
    if (slash < 0)
        return QByteArrayLiteral(".");
    return slash == 0 ? QByteArrayLiteral("/") : encodedPath.left(slash);
}

int syncFolderOf(const QByteArray& encodedPath) {
    Descriptor folder(
        ::open(folderOf(encodedPath).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.valid())
        return errno;
    if (::fsync(folder.get()) != 0 && errno != EINVAL)
        return errno;
    return folder.close();
}

} // namespace qelm::text
