#include "platform/rpc/server/HangupWatch.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

using namespace qelm::rpc;
using namespace std::chrono_literals;

namespace {

// The calls the watch handed on, by their number.
class Reports {
public:
    HangupWatch::Gone gone() {
        return [this](const std::shared_ptr<void>& call) {
            const std::lock_guard lock(m_mutex);
            m_numbers.push_back(*std::static_pointer_cast<int>(call));
            m_changed.notify_all();
        };
    }
    // Waits up to `limit` for a report of call `number`.
    bool reported(int number, std::chrono::milliseconds limit) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, limit, [&] {
            return std::find(m_numbers.begin(), m_numbers.end(), number) != m_numbers.end();
        });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<int> m_numbers;
};

// A connected pair of sockets: `server` is watched, `client` goes away.
struct Pair {
    int server = -1, client = -1;
    Pair() {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0) {
            server = fds[0];
            client = fds[1];
        }
    }
    ~Pair() {
        for (const int fd : {server, client})
            if (fd >= 0)
                ::close(fd);
    }
    Pair(const Pair&) = delete;
    Pair& operator=(const Pair&) = delete;
};

std::shared_ptr<int> call(int number) {
    return std::make_shared<int>(number);
}

} // namespace

TEST(HangupWatch, AClientGoneAwayIsReportedWithItsLatestHeldCall) {
    Reports reports;
    HangupWatch watch(reports.gone());
    Pair pair;
    ASSERT_GE(pair.server, 0);
    // Call after call on one connection: the watch is kept, the call it reports is the last.
    const auto first = call(1), second = call(2), third = call(3);
    watch.watch(pair.server, first);
    watch.watch(pair.server, second);
    watch.watch(pair.server, third);
    EXPECT_FALSE(reports.reported(3, 50ms));
    ::shutdown(pair.client, SHUT_WR);
    EXPECT_TRUE(reports.reported(3, 5s));
    EXPECT_FALSE(reports.reported(2, 0ms));
    // A call held after a report is reported again: the socket still says its client is gone.
    const auto fourth = call(4);
    watch.watch(pair.server, fourth);
    EXPECT_TRUE(reports.reported(4, 5s));
}

TEST(HangupWatch, ASocketNumberUsedAgainAfterItsCloseIsWatchedAnew) {
    Reports reports;
    HangupWatch watch(reports.gone());
    Pair old;
    ASSERT_GE(old.server, 0);
    const int number = old.server;
    const auto first = call(1);
    watch.watch(number, first);
    // The daemon forgets a socket before it closes it; the next connection gets its number.
    watch.forget(number);
    Pair next;
    ASSERT_GE(next.server, 0);
    ASSERT_EQ(::dup3(next.server, number, O_CLOEXEC), number);
    const auto second = call(2);
    watch.watch(number, second);
    ::shutdown(next.client, SHUT_WR);
    EXPECT_TRUE(reports.reported(2, 5s));
    EXPECT_FALSE(reports.reported(1, 0ms));
}
