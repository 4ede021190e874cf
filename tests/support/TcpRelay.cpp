#include "tests/support/TcpRelay.h"

#include "tests/support/Loopback.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qelm::test {
namespace {

void sendAll(int fd, const QByteArray& data) {
    qsizetype sent = 0;
    while (sent < data.size()) {
        const ssize_t n = ::send(fd, data.constData() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return;
        sent += n;
    }
}

// The length of the first whole request in `data` (head and Content-Length body), or 0.
qsizetype requestLength(const QByteArray& data) {
    const qsizetype headEnd = data.indexOf("\r\n\r\n");
    if (headEnd < 0)
        return 0;
    qsizetype bodyLength = 0;
    for (const QByteArray& line : data.left(headEnd).split('\n')) {
        if (line.toLower().startsWith("content-length:"))
            bodyLength = line.mid(15).trimmed().toLongLong();
    }
    const qsizetype total = headEnd + 4 + bodyLength;
    return data.size() >= total ? total : 0;
}

// The last part of the request line's path: the method called.
QByteArray methodOf(const QByteArray& request) {
    const QByteArray path = request.left(request.indexOf("\r\n")).split(' ').value(1);
    return path.mid(path.lastIndexOf('/') + 1);
}

} // namespace

TcpRelay::TcpRelay(quint16 upstreamPort)
    : m_upstreamPort(upstreamPort)
    , m_listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)) {
    sockaddr_in a = loopbackAddress(0);
    socklen_t len = sizeof a;
    if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&a), len) != 0 ||
        ::listen(m_listener, 64) != 0 ||
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&a), &len) != 0 ||
        ::pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    m_port = ntohs(a.sin_port);
    m_thread = std::thread([this] { run(); });
}

TcpRelay::~TcpRelay() {
    m_stop = true;
    wake();
    if (m_thread.joinable())
        m_thread.join();
    for (Link& link : m_links)
        closeLink(link);
    for (const int fd : {m_listener, m_wake[0], m_wake[1]})
        if (fd >= 0)
            ::close(fd);
}

void TcpRelay::setMode(Mode mode) {
    m_mode = mode;
    wake();
    std::unique_lock lock(m_mutex);
    m_modeApplied.wait(lock, [&] { return m_applied == mode || m_port == 0; });
}

void TcpRelay::answerNotFound(const QByteArray& method) {
    const std::lock_guard lock(m_mutex);
    m_notFound = method;
}

int TcpRelay::requests(const QByteArray& method) const {
    const std::lock_guard lock(m_mutex);
    return m_requests.value(method);
}

void TcpRelay::wake() {
    if (m_wake[1] >= 0)
        (void)!::write(m_wake[1], "x", 1);
}

void TcpRelay::closeLink(Link& link) {
    for (int* fd : {&link.client, &link.upstream}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
}

void TcpRelay::run() {
    while (!m_stop) {
        const Mode mode = m_mode;
        if (mode == Mode::Cut) {
            for (Link& link : m_links)
                closeLink(link);
            m_links.clear();
        }
        {
            const std::lock_guard lock(m_mutex);
            m_applied = mode;
        }
        m_modeApplied.notify_all();
        std::vector<pollfd> fds{{m_wake[0], POLLIN, 0}, {m_listener, POLLIN, 0}};
        for (const Link& link : m_links) {
            fds.push_back({link.client, POLLIN, 0});
            fds.push_back({link.upstream, static_cast<short>(link.upstream >= 0 ? POLLIN : 0), 0});
        }
        if (::poll(fds.data(), fds.size(), -1) < 0)
            continue;
        if (fds[0].revents != 0) {
            char drain[64];
            while (::read(m_wake[0], drain, sizeof drain) > 0) {
            }
        }
        if (fds[1].revents != 0)
            accept();
        std::vector<Link> kept;
        for (size_t i = 0; i < m_links.size() && 2 + 2 * i < fds.size(); ++i) {
            Link& link = m_links[i];
            bool alive = true;
            char buffer[16384];
            if (fds[2 + 2 * i].revents != 0) {
                const ssize_t n = ::recv(link.client, buffer, sizeof buffer, 0);
                if (n <= 0) {
                    alive = false;
                } else {
                    link.pending.append(buffer, n);
                    alive = passRequests(link);
                }
            }
            if (alive && link.upstream >= 0 && fds[3 + 2 * i].revents != 0) {
                const ssize_t n = ::recv(link.upstream, buffer, sizeof buffer, 0);
                if (n <= 0)
                    alive = false;
                else
                    sendAll(link.client, QByteArray(buffer, n));
            }
            if (alive)
                kept.push_back(std::move(link));
            else
                closeLink(link);
        }
        // Links accepted in this round come after those polled.
        for (size_t i = (fds.size() - 2) / 2; i < m_links.size(); ++i)
            kept.push_back(std::move(m_links[i]));
        m_links = std::move(kept);
    }
}

void TcpRelay::accept() {
    for (;;) {
        const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            return;
        if (m_mode == Mode::Cut) {
            ::close(fd);
            ++m_refused;
            continue;
        }
        m_links.push_back({fd, -1, {}});
    }
}

bool TcpRelay::passRequests(Link& link) {
    while (const qsizetype length = requestLength(link.pending)) {
        const QByteArray request = link.pending.left(length);
        link.pending.remove(0, length);
        const QByteArray method = methodOf(request);
        bool notFound = false;
        {
            const std::lock_guard lock(m_mutex);
            ++m_requests[method];
            notFound = !m_notFound.isEmpty() && method == m_notFound;
        }
        if (m_mode == Mode::Silent)
            continue; // taken in, never answered
        if (notFound) {
            const QByteArray body = R"({"error":"no such remote class or method"})";
            sendAll(link.client, "HTTP/1.1 404 Not Found\r\nContent-Type: application/json\r\n"
                                 "Content-Length: " +
                                     QByteArray::number(body.size()) + "\r\n\r\n" + body);
            continue;
        }
        if (link.upstream < 0) {
            link.upstream = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in a = loopbackAddress(m_upstreamPort);
            if (::connect(link.upstream, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
                return false;
        }
        sendAll(link.upstream, request);
    }
    return true;
}

} // namespace qelm::test
