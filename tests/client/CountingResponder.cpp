/*
 * Runs a loopback listener whose background thread accepts each connection, counts it, reads up to
 * the end of the request headers and answers 503 before closing. The constructor opens the socket
 * and starts the thread. The destructor shuts the socket down so accept returns and the thread can
 * be joined.
 */
#include "tests/client/CountingResponder.h"

#include "tests/support/Loopback.h"

#include <QByteArray>
#include <sys/socket.h>
#include <unistd.h>

namespace qelm::test {

CountingResponder::CountingResponder() {
    // listenOnLoopback fills m_port with a backlog of 16. If it fails, the fd is negative and no
    // thread is started.
    m_fd = listenOnLoopback(m_port, 16);
    if (m_fd >= 0)
        m_thread = std::thread([this] { serve(); });
}

CountingResponder::~CountingResponder() {
    // Shutting the listening socket down wakes the blocked accept.
    ::shutdown(m_fd, SHUT_RDWR);
    if (m_thread.joinable())
        m_thread.join();
    if (m_fd >= 0)
        ::close(m_fd);
}

void CountingResponder::serve() {
    for (;;) {
        const int c = ::accept(m_fd, nullptr, nullptr);
        if (c < 0)
            return;
        // Counted before anything is read, so even a client that sends nothing is recorded.
        ++m_connections;
        // A two-second receive timeout keeps a client that never finishes its headers from
        // stalling the loop.
        timeval timeout{2, 0};
        ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        QByteArray request;
        char buffer[1024];
        // Only the headers are awaited, and any body is ignored.
        while (!request.contains("\r\n\r\n")) {
            const ssize_t n = ::recv(c, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            request.append(buffer, n);
        }
        const QByteArray reply = "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\n"
                                 "Connection: close\r\n\r\n";
        ::send(c, reply.constData(), reply.size(), MSG_NOSIGNAL);
        ::close(c);
    }
}

} // namespace qelm::test
