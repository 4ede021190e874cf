/*
 * Sends one state message to the service manager as a single datagram on a fresh socket, which is
 * closed before the function returns.
 */
#include "platform/shell/ServiceNotify.h"

#include "platform/shell/ShellLogging.h"

#include <QLoggingCategory>
#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace qelm {

bool notifyServiceManager(const QByteArray& state) {
    const QByteArray name = qgetenv("NOTIFY_SOCKET");
    if (name.isEmpty())
        return true;
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    // The name must fit in sun_path. A '@' marks an abstract name, whose first byte is replaced by
    // NUL.
    if ((name[0] != '/' && name[0] != '@') || name.size() >= qsizetype(sizeof address.sun_path)) {
        qCWarning(lcShell) << "NOTIFY_SOCKET is no socket path or abstract name:" << name;
        return false;
    }
    std::memcpy(address.sun_path, name.constData(), std::size_t(name.size()));
    if (name[0] == '@')
        address.sun_path[0] = '\0';
    // The length covers only the name's bytes and no terminator, because for abstract names any
    // trailing NULs would become part of the name.
    const socklen_t length = socklen_t(offsetof(sockaddr_un, sun_path) + std::size_t(name.size()));
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        qCWarning(lcShell) << "cannot tell the service manager" << state << ":"
                           << std::strerror(errno);
        return false;
    }
    const ssize_t sent = ::sendto(fd, state.constData(), std::size_t(state.size()), MSG_NOSIGNAL,
                                  reinterpret_cast<const sockaddr*>(&address), length);
    // errno is saved first because close() may overwrite it.
    const int error = errno;
    ::close(fd);
    // A failed send (-1) and a partial send both count as failure.
    if (sent != state.size()) {
        qCWarning(lcShell) << "cannot tell the service manager" << state << ":"
                           << std::strerror(error);
        return false;
    }
    return true;
}

} // namespace qelm
