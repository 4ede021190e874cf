#include "platform/rpc/server/ListenSocket.h"

#include "platform/rpc/Rpc.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace qelm::rpc {

namespace {

// Bursts of thousands of clients polling on the same boundary must not overflow the queue of
// pending connections (the kernel caps this at net.core.somaxconn).
constexpr int kListenBacklog = 4096;

class Fd {
public:
    explicit Fd(int fd)
        : m_fd(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    int get() const { return m_fd; }
    int release() { return std::exchange(m_fd, -1); }

private:
    int m_fd;
};

RpcError bindError(quint16 port, int error) {
    return RpcError(QStringLiteral("ポート %1 を開けません: %2")
                        .arg(port)
                        .arg(QString::fromStdString(std::generic_category().message(error))));
}

bool setOption(int fd, int level, int name, int value) {
    return ::setsockopt(fd, level, name, &value, sizeof value) == 0;
}

// Errors that mean "this host has no usable IPv6", as opposed to a problem with the port.
bool ipv6Unavailable(int error) {
    return error == EAFNOSUPPORT || error == EPROTONOSUPPORT || error == EADDRNOTAVAIL;
}

// Binds `address` and listens; returns the socket, or minus the errno of the failed step
// (taken before the half-made socket is closed). Non-blocking, as the worker threads of the
// daemon all accept on it.
int bindAndListen(int family, const sockaddr* address, socklen_t length) {
    Fd fd(::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) {
        return -errno;
    }
    if (!setOption(fd.get(), SOL_SOCKET, SO_REUSEADDR, 1) ||
        (family == AF_INET6 && !setOption(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, 0)) ||
        ::bind(fd.get(), address, length) != 0 || ::listen(fd.get(), kListenBacklog) != 0) {
        return -errno;
    }
    return fd.release();
}

quint16 boundPort(int fd) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return 0;
    }
    if (address.ss_family == AF_INET6) {
        return ntohs(reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port);
    }
    return ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
}

} // namespace

ListenSocket ListenSocket::open(quint16 port) {
    sockaddr_in6 any6{};
    any6.sin6_family = AF_INET6;
    any6.sin6_addr = in6addr_any;
    any6.sin6_port = htons(port);
    int fd = bindAndListen(AF_INET6, reinterpret_cast<const sockaddr*>(&any6), sizeof any6);
    if (fd < 0 && ipv6Unavailable(-fd)) {
        sockaddr_in any4{};
        any4.sin_family = AF_INET;
        any4.sin_addr.s_addr = htonl(INADDR_ANY);
        any4.sin_port = htons(port);
        fd = bindAndListen(AF_INET, reinterpret_cast<const sockaddr*>(&any4), sizeof any4);
    }
    if (fd < 0) {
        throw bindError(port, -fd);
    }
    return ListenSocket(fd, boundPort(fd));
}

ListenSocket::ListenSocket(ListenSocket&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1))
    , m_port(other.m_port) {
}

ListenSocket& ListenSocket::operator=(ListenSocket&& other) noexcept {
    if (this != &other) {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
        m_fd = std::exchange(other.m_fd, -1);
        m_port = other.m_port;
    }
    return *this;
}

ListenSocket::~ListenSocket() {
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

int ListenSocket::release() {
    return std::exchange(m_fd, -1);
}

} // namespace qelm::rpc
