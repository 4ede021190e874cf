#include "tests/support/RawConnection.h"

#include "tests/support/Loopback.h"

#include <QDeadlineTimer>
#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qelm::test {

RawConnection::RawConnection(quint16 port, const char* from)
    : m_fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    if (m_fd < 0)
        return;
    if (from != nullptr) {
        sockaddr_in source{};
        source.sin_family = AF_INET;
        if (::inet_pton(AF_INET, from, &source.sin_addr) != 1 ||
            ::bind(m_fd, reinterpret_cast<const sockaddr*>(&source), sizeof source) != 0)
            return;
    }
    const sockaddr_in a = loopbackAddress(port);
    m_connected = ::connect(m_fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
}

RawConnection::~RawConnection() {
    if (m_fd >= 0)
        ::close(m_fd);
}

bool RawConnection::send(const QByteArray& bytes) {
    return m_connected &&
           ::send(m_fd, bytes.constData(), std::size_t(bytes.size()), MSG_NOSIGNAL) == bytes.size();
}

void RawConnection::finishSending() {
    if (m_connected)
        ::shutdown(m_fd, SHUT_WR);
}

void RawConnection::reset() {
    if (m_fd < 0)
        return;
    const linger abort{1, 0};
    ::setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    ::close(m_fd);
    m_fd = -1;
    m_connected = false;
}

bool RawConnection::receivedWithin(const std::function<bool(const QByteArray&)>& enough,
                                   std::chrono::milliseconds limit) {
    const QDeadlineTimer deadline(limit.count());
    while (!enough(m_received) && m_connected) {
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, int(deadline.remainingTime())) <= 0)
            break;
        char buffer[65536];
        const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        m_received.append(buffer, n);
    }
    return enough(m_received);
}

bool RawConnection::endedWithin(std::chrono::milliseconds limit) {
    if (!m_connected)
        return true;
    const QDeadlineTimer deadline(limit.count());
    for (;;) {
        pollfd p{m_fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, int(deadline.remainingTime()));
        if (ready <= 0)
            return false;
        char buffer[4096];
        const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return true; // closed, or reset
        m_received.append(buffer, n);
    }
}

} // namespace qelm::test
