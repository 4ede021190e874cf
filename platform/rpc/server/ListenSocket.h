#pragma once

#include <QtGlobal>

namespace qelm::rpc {

// A listening TCP socket on all addresses of one port: IPv6 dual-stack where the host has
// IPv6, IPv4 otherwise. SO_REUSEADDR is set so a restart is not blocked by connections in
// TIME_WAIT; SO_REUSEPORT is not, so a port that another socket listens on fails to bind.
class ListenSocket {
public:
    // Binds and listens; port 0 picks a free port. Throws RpcError naming the port.
    static ListenSocket open(quint16 port);

    ListenSocket(ListenSocket&& other) noexcept;
    ListenSocket& operator=(ListenSocket&& other) noexcept;
    ListenSocket(const ListenSocket&) = delete;
    ListenSocket& operator=(const ListenSocket&) = delete;
    ~ListenSocket();

    int fd() const { return m_fd; }
    quint16 port() const { return m_port; }
    // Hands the descriptor to a new owner, which must close it.
    int release();

private:
    ListenSocket(int fd, quint16 port)
        : m_fd(fd)
        , m_port(port) {}

    int m_fd = -1;
    quint16 m_port = 0;
};

} // namespace qelm::rpc
