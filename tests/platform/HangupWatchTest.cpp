#include "platform/rpc/server/HangupWatch.h"

#include "tests/support/Loopback.h"
#include "tests/support/RawConnection.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

using namespace qelm;
using namespace std::chrono_literals;

namespace {

// The server's end of a loopback connection and the client that holds the other end.
struct HeldCall {
    std::unique_ptr<test::RawConnection> client;
    int socket = -1;
    std::shared_ptr<int> call = std::make_shared<int>(0);

    ~HeldCall() {
        if (socket >= 0)
            ::close(socket);
    }
};

} // namespace

// A held call's client that goes away, by closing its end or by a reset (a crashed client, a
// dropped network), is reported at once; a client still connected is not.
TEST(HangupWatch, ReportsTheCallsWhoseClientClosedOrResetTheConnection) {
    quint16 port = 0;
    const int listener = test::listenOnLoopback(port, 16);
    ASSERT_GE(listener, 0);

    std::mutex mutex;
    std::condition_variable reported;
    std::vector<std::shared_ptr<void>> gone;
    rpc::HangupWatch watch([&](const std::shared_ptr<void>& call) {
        const std::lock_guard lock(mutex);
        gone.push_back(call);
        reported.notify_all();
    });

    struct Case {
        const char* how;
        std::function<void(test::RawConnection&)> leave;
    };
    const Case cases[] = {
        {"closed (FIN)",
         [](test::RawConnection& c) {
             c.finishSending();
         }},
        {"reset (RST)",
         [](test::RawConnection& c) {
             c.reset();
         }},
    };
    HeldCall staying;
    const auto hold = [&](HeldCall& held) {
        held.client = std::make_unique<test::RawConnection>(port);
        ASSERT_TRUE(held.client->connected());
        held.socket = ::accept(listener, nullptr, nullptr);
        ASSERT_GE(held.socket, 0);
        watch.watch(held.socket, held.call);
    };
    hold(staying);
    for (const Case& c : cases) {
        HeldCall held;
        hold(held);
        c.leave(*held.client);
        std::unique_lock lock(mutex);
        EXPECT_TRUE(reported.wait_for(lock, 5s, [&] {
            return std::find(gone.begin(), gone.end(), held.call) != gone.end();
        })) << c.how;
    }
    watch.stop();
    EXPECT_EQ(std::find(gone.begin(), gone.end(), staying.call), gone.end());
    ::close(listener);
}

namespace {

// The calls the watch handed on, by their number.
class Reports {
public:
    rpc::HangupWatch::Gone gone() {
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
    rpc::HangupWatch watch(reports.gone());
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
    rpc::HangupWatch watch(reports.gone());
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
