/*
 * Runs one thread that blocks on an epoll set holding an eventfd and the sockets of held calls,
 * each socket armed for a one-shot hang-up report. watch arms a socket at most once until it
 * reports, forget drops it before the socket closes, and stop writes the eventfd so that the
 * thread returns. A mutex guards the map from socket to call and armed flag. A report hands its
 * call to the callback outside that mutex.
 */
#include "platform/rpc/server/HangupWatch.h"

#include "platform/rpc/RpcLogging.h"

#include <QLoggingCategory>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace qelm::rpc {

HangupWatch::HangupWatch(Gone gone)
    : m_gone(std::move(gone))
    , m_epoll(::epoll_create1(EPOLL_CLOEXEC))
    , m_wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    // Without either descriptor no thread starts: watch and forget then do nothing, and stop
    // returns at once.
    if (m_epoll < 0 || m_wake < 0) {
        qCWarning(lcRpcHttp) << "held calls of clients gone away are not noticed:"
                             << std::strerror(errno);
        return;
    }
    epoll_event wake{};
    wake.events = EPOLLIN;
    wake.data.fd = m_wake;
    ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_wake, &wake);
    m_thread = std::thread([this] { run(); });
}

HangupWatch::~HangupWatch() {
    stop();
    if (m_wake >= 0)
        ::close(m_wake);
    if (m_epoll >= 0)
        ::close(m_epoll);
}

void HangupWatch::stop() {
    if (!m_thread.joinable())
        return;
    const std::uint64_t one = 1;
    if (::write(m_wake, &one, sizeof one) < 0)
        qCWarning(lcRpcHttp) << "the watch of held calls cannot be woken:" << std::strerror(errno);
    m_thread.join();
}

void HangupWatch::watch(int fd, std::weak_ptr<void> call) {
    if (m_epoll < 0 || fd < 0)
        return;
    {
        const std::lock_guard lock(m_mutex);
        Watched& watched = m_calls[fd];
        watched.call = std::move(call);
        // Still set from a call before: a report that comes now reads this call. One that
        // came meanwhile has cleared `armed` first, and the report is set again below.
        if (watched.armed)
            return;
        watched.armed = true;
    }
    // One report, then set again when the next call is held: a socket closed by the daemon
    // leaves the set by itself.
    epoll_event event{};
    event.events = EPOLLRDHUP | EPOLLONESHOT;
    event.data.fd = fd;
    // MOD fails with ENOENT for a socket that was never added to the set, and only then is the
    // socket added.
    if (::epoll_ctl(m_epoll, EPOLL_CTL_MOD, fd, &event) != 0 &&
        (errno != ENOENT || ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &event) != 0)) {
        qCWarning(lcRpcHttp) << "a held call is not watched for its client going away:"
                             << std::strerror(errno);
        const std::lock_guard lock(m_mutex);
        // On failure the flag is cleared, so the next held call on this socket tries to arm it
        // again.
        m_calls[fd].armed = false;
    }
}

void HangupWatch::forget(int fd) {
    if (m_epoll < 0 || fd < 0)
        return;
    const std::lock_guard lock(m_mutex);
    m_calls.erase(fd);
}

void HangupWatch::run() {
    std::array<epoll_event, 64> events{};
    for (;;) {
        const int count = ::epoll_wait(m_epoll, events.data(), int(events.size()), -1);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            qCWarning(lcRpcHttp) << "the watch of held calls ends:" << std::strerror(errno);
            return;
        }
        for (int i = 0; i < count; ++i) {
            const int fd = events[std::size_t(i)].data.fd;
            // The eventfd only becomes readable through stop, so its event ends the thread.
            if (fd == m_wake)
                return;
            std::shared_ptr<void> call;
            {
                const std::lock_guard lock(m_mutex);
                if (const auto it = m_calls.find(fd); it != m_calls.end()) {
                    it->second.armed = false;
                    // A call that no longer exists yields an empty pointer and is skipped; a live
                    // one goes to the callback only after the lock is released.
                    call = it->second.call.lock();
                }
            }
            if (call)
                m_gone(call);
        }
    }
}

} // namespace qelm::rpc
