/*
 * Stands in front of an HTTPS port on its own thread. It accepts connections and waits with epoll
 * for each one's first byte. A TLS handshake byte or any non-letter passes the socket to
 * m_handOver; a letter, taken as plain HTTP, gets a fixed 400 answer and a close. The eventfd
 * m_wake lets the destructor wake epoll_wait at once. Connections silent for m_firstByteTime, and
 * any beyond kMaxWaiting, are closed.
 */
#include "platform/rpc/server/TlsGate.h"

#include "platform/rpc/Rpc.h"
#include "platform/rpc/RpcLogging.h"

#include <QLoggingCategory>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <optional>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <unordered_map>

namespace qelm::rpc {
namespace {

// A TLS record that carries a handshake starts with this byte.
constexpr unsigned char kHandshakeRecord = 0x16;
// Connections waiting for their first byte at most; more are closed at once.
constexpr std::size_t kMaxWaiting = 4096;
// Plain HTTP warnings are folded into one log line a minute, with a count of those held back.
constexpr std::chrono::minutes kLogInterval{1};

struct Waiting {
    sockaddr_storage address;
    socklen_t length;
    std::chrono::steady_clock::time_point since;
};

// The request's bytes already here are read, so that closing does not reset the connection
// before the client reads the answer.
void answerPlainHttp(int fd) {
    char buffer[4096];
    // Drains what has already arrived without waiting; bytes that come later are not read.
    while (::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
    }
    const std::size_t length = std::strlen(TlsGate::kPlainHttpAnswer);
    if (::send(fd, TlsGate::kPlainHttpAnswer, length, MSG_DONTWAIT | MSG_NOSIGNAL) < 0)
        qCDebug(lcRpcHttp) << "the answer to a plain HTTP request was not sent:"
                           << std::strerror(errno);
    ::shutdown(fd, SHUT_WR);
}

} // namespace

// The Content-Length of 39 is the byte length of the JSON body that follows; changing the body
// means changing it.
const char TlsGate::kPlainHttpAnswer[] =
    "HTTP/1.1 400 Bad Request\r\nContent-Type: application/json\r\nConnection: close\r\n"
    "Content-Length: 39\r\n\r\n{\"error\":\"this port speaks HTTPS only\"}";

TlsGate::TlsGate(ListenSocket socket, HandOver handOver, std::chrono::milliseconds firstByteTime)
    : m_socket(std::move(socket))
    , m_handOver(std::move(handOver))
    , m_firstByteTime(firstByteTime)
    , m_wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    // A failed eventfd throws before the thread is started.
    if (m_wake < 0)
        throw RpcError(QStringLiteral("ポート %1 の HTTPS を開始できません: %2")
                           .arg(m_socket.port())
                           .arg(QString::fromLocal8Bit(std::strerror(errno))));
    m_thread = std::jthread([this](const std::stop_token& stop) { run(stop); });
}

TlsGate::~TlsGate() {
    m_thread.request_stop();
    const std::uint64_t one = 1;
    // The stop request alone would be seen only after the 100 ms epoll timeout; the eventfd write
    // wakes the thread now.
    if (::write(m_wake, &one, sizeof one) < 0)
        qCWarning(lcRpcHttp) << "the HTTPS door could not be woken:" << std::strerror(errno);
    m_thread.join();
    ::close(m_wake);
}

void TlsGate::run(const std::stop_token& stop) {
    const int poller = ::epoll_create1(EPOLL_CLOEXEC);
    if (poller < 0) {
        qCWarning(lcRpcHttp) << "the HTTPS door cannot watch its sockets:" << std::strerror(errno);
        // Without epoll the thread ends, and no connection is handed over.
        return;
    }
    const auto watch = [poller](int fd) {
        epoll_event event{};
        event.events = EPOLLIN | EPOLLRDHUP;
        event.data.fd = fd;
        return ::epoll_ctl(poller, EPOLL_CTL_ADD, fd, &event) == 0;
    };
    watch(m_socket.fd());
    watch(m_wake);
    std::unordered_map<int, Waiting> waiting;
    std::optional<std::chrono::steady_clock::time_point> lastLogged;
    unsigned heldBack = 0;

    const auto forget = [&](int fd, bool close) {
        ::epoll_ctl(poller, EPOLL_CTL_DEL, fd, nullptr);
        waiting.erase(fd);
        if (close)
            ::close(fd);
    };
    const auto look = [&](int fd, const std::chrono::steady_clock::time_point now) {
        unsigned char first = 0;
        const ssize_t n = ::recv(fd, &first, 1, MSG_PEEK | MSG_DONTWAIT);
        // No byte yet, or an interrupted read: the socket stays waiting.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            return;
        // 0 means the peer closed before sending a byte; other errors end the connection too.
        if (n <= 0) {
            forget(fd, true);
            return;
        }
        if (first == kHandshakeRecord || !std::isalpha(first)) {
            // The daemon deals with TLS, and with anything that is no HTTP either.
            const Waiting w = waiting.at(fd);
            // Removed from this epoll set but left open: m_handOver takes the descriptor.
            forget(fd, false);
            m_handOver(fd, reinterpret_cast<const sockaddr*>(&w.address), w.length);
            return;
        }
        answerPlainHttp(fd);
        forget(fd, true);
        if (!lastLogged || now - *lastLogged >= kLogInterval) {
            qCWarning(lcRpcHttp).nospace().noquote()
                << "a plain HTTP request on HTTPS port " << m_socket.port()
                << " was answered 400 (clients need UseTls=1 and https://)"
                << (heldBack > 0 ? QStringLiteral("; %1 more since the last note").arg(heldBack)
                                 : QString());
            lastLogged = now;
            heldBack = 0;
        } else {
            ++heldBack;
        }
    };

    epoll_event events[64];
    while (!stop.stop_requested()) {
        const int ready = ::epoll_wait(poller, events, 64, 100);
        const auto now = std::chrono::steady_clock::now();
        for (int i = 0; i < ready; ++i) {
            const int fd = events[i].data.fd;
            // The eventfd is written only when stopping, and the loop then ends, so it needs no
            // read.
            if (fd == m_wake)
                continue;
            if (fd != m_socket.fd()) {
                look(fd, now);
                continue;
            }
            // Accepts every pending connection in one pass, until accept4 fails.
            for (;;) {
                Waiting w{{}, sizeof(sockaddr_storage), now};
                const int accepted =
                    ::accept4(m_socket.fd(), reinterpret_cast<sockaddr*>(&w.address), &w.length,
                              SOCK_NONBLOCK | SOCK_CLOEXEC);
                if (accepted < 0)
                    break;
                // Past kMaxWaiting, or when epoll cannot watch it, the new connection is closed at
                // once and accepting goes on.
                if (waiting.size() >= kMaxWaiting || !watch(accepted)) {
                    ::close(accepted);
                    continue;
                }
                waiting.emplace(accepted, w);
            }
        }
        for (auto it = waiting.begin(); it != waiting.end();) {
            const int fd = it->first;
            // The iterator is advanced before forget may erase the current entry, which keeps it
            // valid.
            ++it;
            if (now - waiting.at(fd).since >= m_firstByteTime)
                forget(fd, true);
        }
    }
    // On stop, connections still waiting are closed; those handed over belong to the daemon.
    for (const auto& [fd, w] : waiting)
        ::close(fd);
    ::close(poller);
}

} // namespace qelm::rpc
