#pragma once

#include <QtGlobal>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qelm::test {

// The address of `port` on 127.0.0.1.
inline sockaddr_in loopbackAddress(quint16 port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// A socket listening on a port of 127.0.0.1 that the system chooses (`extraType`, such as
// SOCK_NONBLOCK, added to SOCK_STREAM | SOCK_CLOEXEC): returns it and sets `port`, or -1.
inline int listenOnLoopback(quint16& port, int backlog, int extraType = 0) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | extraType, 0);
    sockaddr_in a = loopbackAddress(0);
    socklen_t len = sizeof a;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), len) != 0 ||
        ::listen(fd, backlog) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    port = ntohs(a.sin_port);
    return fd;
}

} // namespace qelm::test
