#include "platform/rpc/server/HangupWatch.h"

#include "tests/support/Loopback.h"
#include "tests/support/RawConnection.h"

#include <condition_variable>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <sys/socket.h>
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
