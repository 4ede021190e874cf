#include "platform/rpc/server/RequestDeadlines.h"

#include "platform/rpc/server/ConnectionAdmission.h"
#include "platform/rpc/server/WorkerActivity.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <sys/ioctl.h>
#include <sys/socket.h>

namespace qelm::rpc {
namespace {

// How often connections past their request deadline, or overdue, are looked for.
constexpr std::chrono::milliseconds kDeadlineCheck{100};
// A connection still waiting for its request this long after it began may hold one that the
// daemon has not seen (nudgeIfUnread).
constexpr std::chrono::milliseconds kOverdueAfter{100};
// ... unless every worker thread has run a callback within this time (WorkerActivity).
constexpr std::chrono::milliseconds kWorkersBusy{20};
// libmicrohttpd 0.9.75 can leave requests that have arrived unread for up to its connection
// timeout: when one epoll_wait() returns a full batch of ready sockets, it waits again with
// the timeout it worked out before that batch, and sleeps while those sockets wait in its
// ready list. Telling the socket its low-water mark again makes the kernel signal it
// readable anew, which wakes that thread; a socket with nothing unread is left alone.
// Returns whether it held unread data: then its client has sent, and is not slow to send.
bool nudgeIfUnread(int fd) {
    int unread = 0;
    if (::ioctl(fd, FIONREAD, &unread) != 0 || unread <= 0)
        return false;
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVLOWAT, &one, sizeof one);
    return true;
}

} // namespace

RequestDeadlines::RequestDeadlines(ConnectionAdmission& admission, const WorkerActivity& workers)
    : m_thread([&admission, &workers](const std::stop_token& stop) {
        std::mutex mutex;
        std::condition_variable_any wake;
        std::unique_lock lock(mutex);
        while (!stop.stop_requested()) {
            wake.wait_for(lock, stop, kDeadlineCheck, [] { return false; });
            const auto now = std::chrono::steady_clock::now();
            // One past its quick time whose request waits unread gets the full time instead.
            admission.expire(
                now, [](int fd) { ::shutdown(fd, SHUT_RDWR); }, nudgeIfUnread);
            // Busy workers read every request in turn: the overdue ones wait for a later look.
            if (!workers.allActiveSince(now - kWorkersBusy))
                admission.overdue(now, kOverdueAfter, [](int fd) { nudgeIfUnread(fd); });
        }
    }) {
}

} // namespace qelm::rpc
