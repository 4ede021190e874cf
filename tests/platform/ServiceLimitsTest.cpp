#include "platform/rpc/server/ConnectionAdmission.h"
#include "platform/rpc/server/HeldShares.h"
#include "platform/rpc/server/RateLimiter.h"
#include "platform/rpc/server/WorkerActivity.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <latch>
#include <thread>
#include <vector>

using namespace qelm::rpc;
using namespace std::chrono_literals;

namespace {

const RateLimiter::Time t0{};

int admitted(RateLimiter& limiter, const std::string& address, int calls, RateLimiter::Time at) {
    int count = 0;
    for (int i = 0; i < calls; ++i)
        count += limiter.admit(address, at) ? 1 : 0;
    return count;
}

// How the daemon opens a connection: the accept callback reserves its place, and the
// connection, once started on the same thread, takes it.
ConnectionAdmission::Connection* openConnection(ConnectionAdmission& admission,
                                                const std::string& address, int fd) {
    return admission.reserve(address) ? admission.opened(address, fd, t0) : nullptr;
}

// What expire() or overdue() hand on, in `fds`.
auto recordInto(std::vector<int>& fds) {
    return [&fds](int fd) {
        fds.push_back(fd);
    };
}

ConnectionAdmission::Limits limits(unsigned perAddress, std::chrono::milliseconds requestTime) {
    ConnectionAdmission::Limits l;
    l.perAddress = perAddress;
    l.requestTime = requestTime;
    return l;
}

} // namespace

TEST(RateLimiter, AnAddressGetsItsBurstThenTheRateAndOtherAddressesAreNotTouched) {
    RateLimiter limiter(20, 60);
    EXPECT_EQ(admitted(limiter, "a", 100, t0), 60);
    EXPECT_EQ(admitted(limiter, "b", 100, t0), 60);
    // A refused call costs nothing: a second later twenty more come through.
    EXPECT_EQ(admitted(limiter, "a", 100, t0 + 1s), 20);
    EXPECT_EQ(admitted(limiter, "a", 100, t0 + 1s + 60ms), 1);
    // After a quiet spell the burst is back, never more.
    EXPECT_EQ(admitted(limiter, "a", 100, t0 + 1h), 60);
}

TEST(RateLimiter, RateZeroLimitsNothingAndATimeGoingBackGivesNoTokens) {
    RateLimiter none(0, 60);
    EXPECT_EQ(admitted(none, "a", 1000, t0), 1000);
    EXPECT_EQ(none.addressesKnown(), 0u);

    RateLimiter limiter(20, 2);
    EXPECT_EQ(admitted(limiter, "a", 5, t0 + 10s), 2);
    EXPECT_EQ(admitted(limiter, "a", 5, t0), 0);
}

TEST(RateLimiter, ForgetsAddressesWhoseBucketsAreFullSoMemoryStaysBounded) {
    RateLimiter limiter(20, 60);
    for (int i = 0; i < 100000; ++i)
        limiter.admit("addr" + std::to_string(i), t0 + std::chrono::milliseconds(i * 10));
    // Only the addresses of the last three seconds (their buckets not yet full) and a
    // bounded slack are kept.
    EXPECT_LT(limiter.addressesKnown(), 3000u);
}

// A burst from one address (the PCs behind one NAT address) is admitted in full; only the
// connections beyond the address's share must send their request within the quick time.
TEST(ConnectionAdmission, ConnectionsBeyondTheAddressShareAreAdmittedWithTheQuickTime) {
    ConnectionAdmission admission(limits(2, 10s));
    auto* first = openConnection(admission, "a", 10);
    auto* second = openConnection(admission, "a", 11);
    // A held call does not count: the next connection has the full time.
    EXPECT_TRUE(admission.requestArrived(first));
    auto* third = openConnection(admission, "a", 12);
    auto* fourth = openConnection(admission, "a", 14);
    auto* other = openConnection(admission, "b", 13);
    for (auto* c : {first, second, third, fourth, other})
        ASSERT_NE(c, nullptr);
    EXPECT_EQ(admission.receiving("a"), 3u);
    EXPECT_EQ(admission.open("a"), 4u);

    std::vector<int> cut;
    const auto record = recordInto(cut);
    EXPECT_EQ(admission.expire(t0 + 2999ms, record), 0u);
    EXPECT_EQ(admission.expire(t0 + 3s, record), 1u);
    EXPECT_EQ(cut, std::vector<int>{14});
    // Answered and kept alive beyond the share, it has the quick time for its next request.
    admission.answered(first, t0 + 1s);
    EXPECT_EQ(admission.expire(t0 + 4s, record), 1u);
    EXPECT_EQ(cut, (std::vector<int>{14, 10}));
    EXPECT_EQ(admission.expire(t0 + 10s, record), 3u);
    for (auto* c : {first, second, third, other, fourth})
        admission.closed(c);
    EXPECT_EQ(admission.receiving("a"), 0u);
    EXPECT_EQ(admission.open("a"), 0u);
    EXPECT_EQ(admission.receiving("b"), 0u);

    // Past its quick time with its request waiting unread, a connection is not slow: the
    // service is behind, and it gets the full time from then, once.
    ConnectionAdmission behind(limits(1, 10s));
    std::vector<ConnectionAdmission::Connection*> opened;
    for (int fd = 20; fd < 24; ++fd)
        opened.push_back(openConnection(behind, "a", fd)); // 20 with the full time
    const auto unread = [](int fd) {
        return fd == 21 || fd == 22;
    };
    std::vector<int> behindCut;
    EXPECT_EQ(behind.expire(t0 + 3s, recordInto(behindCut), unread), 1u);
    EXPECT_EQ(behindCut, std::vector<int>{23});
    EXPECT_EQ(behind.expire(t0 + 10s, recordInto(behindCut), unread), 1u);
    EXPECT_EQ(behind.expire(t0 + 12999ms, recordInto(behindCut), unread), 0u);
    EXPECT_EQ(behind.expire(t0 + 13s, recordInto(behindCut), unread), 2u);
    EXPECT_EQ(behindCut, (std::vector<int>{23, 20, 21, 22}));
    for (auto* c : opened)
        behind.closed(c);

    // Beyond the shares, so many may be taken in all; then more are refused.
    ConnectionAdmission::Limits few = limits(1, 10s);
    few.quick = 2;
    ConnectionAdmission bounded(few);
    for (const char* address : {"a", "a", "a", "b"})
        EXPECT_NE(openConnection(bounded, address, 1), nullptr) << address;
    EXPECT_EQ(openConnection(bounded, "b", 2), nullptr);
    EXPECT_EQ(openConnection(bounded, "a", 3), nullptr);
    EXPECT_NE(openConnection(bounded, "c", 4), nullptr) << "within its address's share";
}

// Near the connection limit, the kept share goes to addresses with few connections only.
TEST(ConnectionAdmission, TheKeptShareOfConnectionsGoesToAddressesWithFewConnections) {
    ConnectionAdmission::Limits l = limits(0, 10s);
    l.connections = 10;
    l.kept = 3;
    l.few = 2;
    ConnectionAdmission admission(l);
    std::vector<ConnectionAdmission::Connection*> open;
    int fd = 0;
    while (auto* c = openConnection(admission, "hog", fd++))
        open.push_back(c);
    EXPECT_EQ(open.size(), 7u);
    for (const char* address : {"b", "b", "c"})
        EXPECT_NE(open.emplace_back(openConnection(admission, address, fd++)), nullptr) << address;
    EXPECT_EQ(openConnection(admission, "b", fd++), nullptr);
    // Held calls count too: they hold their connection.
    for (int i = 0; i < 3; ++i)
        admission.requestArrived(open[static_cast<std::size_t>(i)]);
    EXPECT_EQ(openConnection(admission, "hog", fd++), nullptr);
    admission.closed(open.front());
    admission.closed(open.back());
    EXPECT_EQ(admission.open("hog"), 6u);
    EXPECT_NE(openConnection(admission, "d", fd++), nullptr);
    EXPECT_EQ(openConnection(admission, "hog", fd++), nullptr);
}

TEST(ConnectionAdmission, APlaceIsTakenWhenReservedAndGivenBackWhenTheConnectionNeverOpens) {
    ConnectionAdmission::Limits l = limits(0, 10s);
    l.connections = 2;
    l.kept = 1;
    ConnectionAdmission admission(l);
    // Two threads accept from one address at the same instant: only one gets the last place.
    bool firstThread = false;
    bool secondThread = true;
    std::latch reserved(1), done(1);
    std::thread first([&] {
        firstThread = admission.reserve("a");
        reserved.count_down();
        done.wait(); // alive, so that the other thread has an id of its own
    });
    std::thread second([&] {
        reserved.wait();
        secondThread = admission.reserve("a");
        done.count_down();
    });
    first.join();
    second.join();
    EXPECT_TRUE(firstThread);
    EXPECT_FALSE(secondThread);

    // A thread whose accepted connection was dropped before it opened gets the place back at
    // its next accept, so a flood of dropped connections holds at most one place per thread.
    ConnectionAdmission dropped(l);
    for (int i = 0; i < 100; ++i)
        ASSERT_TRUE(dropped.reserve("a"));
    EXPECT_EQ(dropped.receiving("a"), 1u);
    EXPECT_EQ(dropped.open("a"), 1u);
    auto* opened = dropped.opened("a", 10, t0);
    EXPECT_EQ(dropped.receiving("a"), 1u);
    EXPECT_FALSE(dropped.reserve("a"));
    dropped.closed(opened);
    EXPECT_EQ(dropped.receiving("a"), 0u);
    EXPECT_EQ(dropped.open("a"), 0u);
}

TEST(ConnectionAdmission, CutsOnlyConnectionsPastTheirDeadlineWhileReceivingAndEachOnce) {
    ConnectionAdmission admission(limits(200, 10s));
    auto* slow = admission.opened("a", 10, t0);
    auto* held = admission.opened("a", 11, t0);
    auto* late = admission.opened("a", 12, t0 + 5s);
    auto* kept = admission.opened("a", 13, t0);
    ASSERT_TRUE(admission.requestArrived(held));
    ASSERT_TRUE(admission.requestArrived(kept));
    admission.answered(kept, t0 + 9s); // a new deadline for its next request

    std::vector<int> cut;
    const auto record = recordInto(cut);
    EXPECT_EQ(admission.expire(t0 + 9999ms, record), 0u);
    EXPECT_EQ(admission.expire(t0 + 10s, record), 1u);
    EXPECT_EQ(cut, std::vector<int>{10});
    EXPECT_EQ(admission.expire(t0 + 60s, record), 2u);
    std::sort(cut.begin(), cut.end());
    EXPECT_EQ(cut, (std::vector<int>{10, 12, 13}));
    // The held call is never cut; a cut connection is cut once and may not start its request.
    EXPECT_EQ(admission.expire(t0 + 1h, record), 0u);
    EXPECT_FALSE(admission.requestArrived(slow));
    EXPECT_FALSE(admission.requestArrived(late));
    EXPECT_EQ(admission.receiving("a"), 0u);
    for (auto* c : {slow, held, late, kept})
        admission.closed(c);
    EXPECT_EQ(admission.receiving("a"), 0u);
}

// The deadline thread looks at a connection again once it has waited a while for its
// request: each spell of receiving is handed on once, and never after the request came.
TEST(ConnectionAdmission, HandsOnEachConnectionStillReceivingAfterAWhileOncePerSpell) {
    ConnectionAdmission admission(limits(0, 10s));
    auto* quick = admission.opened("a", 10, t0);
    auto* slow = admission.opened("a", 11, t0);
    auto* later = admission.opened("a", 12, t0 + 50ms);
    ASSERT_TRUE(admission.requestArrived(quick));

    std::vector<int> seen;
    const auto record = recordInto(seen);
    EXPECT_EQ(admission.overdue(t0 + 99ms, 100ms, record), 0u);
    EXPECT_EQ(admission.overdue(t0 + 100ms, 100ms, record), 1u);
    EXPECT_EQ(admission.overdue(t0 + 120ms, 100ms, record), 0u);
    EXPECT_EQ(admission.overdue(t0 + 150ms, 100ms, record), 1u);
    EXPECT_EQ(seen, (std::vector<int>{11, 12}));

    // A new spell after an answer is looked at again; a closed connection never is.
    admission.answered(quick, t0 + 200ms);
    admission.closed(later);
    EXPECT_EQ(admission.overdue(t0 + 1s, 100ms, record), 1u);
    EXPECT_EQ(seen, (std::vector<int>{11, 12, 10}));
    // Cut connections are not handed on.
    auto* cut = admission.opened("a", 13, t0 + 1s);
    EXPECT_EQ(admission.expire(t0 + 20s, [](int) {}), 3u);
    EXPECT_EQ(admission.overdue(t0 + 1h, 100ms, record), 0u);
    for (auto* c : {quick, slow, cut})
        admission.closed(c);
}

// Sockets are nudged only when some worker thread has been quiet: one that sleeps with
// requests unread runs no callbacks, one that runs them reads every request in turn.
TEST(WorkerActivity, AllActiveOnlyWhileEveryWorkerThatStampedDidSoLately) {
    WorkerActivity workers;
    EXPECT_FALSE(workers.allActiveSince(t0)) << "no worker known yet";

    const auto stampOnItsOwnThread = [&workers](WorkerActivity::Time at) {
        std::thread([&workers, at] { workers.stamp(at); }).join();
    };
    // Each thread takes a slot of its own; the main thread is the third worker.
    stampOnItsOwnThread(t0 + 10ms);
    stampOnItsOwnThread(t0 + 30ms);
    workers.stamp(t0 + 30ms);
    EXPECT_TRUE(workers.allActiveSince(t0 + 10ms));
    EXPECT_FALSE(workers.allActiveSince(t0 + 20ms)) << "the first worker has been quiet";

    // A later stamp of the same thread moves its own slot on.
    workers.stamp(t0 + 50ms);
    EXPECT_FALSE(workers.allActiveSince(t0 + 40ms));
}

// Held calls over a share let go of the oldest of their own address, or of the address
// holding the most; a call that left is not let go again.
TEST(HeldShares, LetsGoOfTheOldestOfTheAddressOverItsShareOrHoldingTheMost) {
    HeldShares<int> shares(3, 5);
    const auto call = [](int n) {
        return std::make_shared<int>(n);
    };
    const auto numbers = [](const std::vector<std::shared_ptr<int>>& calls) {
        std::vector<int> out;
        for (const auto& c : calls)
            out.push_back(*c);
        return out;
    };
    auto a1 = call(1);
    EXPECT_TRUE(shares.hold("a", a1).empty());
    EXPECT_TRUE(shares.hold("a", call(2)).empty());
    EXPECT_TRUE(shares.hold("a", call(3)).empty());
    EXPECT_EQ(numbers(shares.hold("a", call(4))), std::vector<int>{1});
    shares.leave(a1.get()); // gone already: nothing
    EXPECT_EQ(shares.held("a"), 3u);
    auto b1 = call(11);
    EXPECT_TRUE(shares.hold("b", b1).empty());
    EXPECT_TRUE(shares.hold("b", call(12)).empty());
    // Six in all: the oldest of "a", which holds the most, goes.
    EXPECT_EQ(numbers(shares.hold("c", call(21))), std::vector<int>{2});
    shares.leave(b1.get());
    EXPECT_EQ(shares.held(), 4u);
    EXPECT_EQ(shares.held("b"), 1u);
    EXPECT_TRUE(shares.hold("a", call(5)).empty());
    EXPECT_EQ(numbers(shares.hold("d", call(31))), std::vector<int>{3});
    EXPECT_EQ(shares.held(), 5u);

    HeldShares<int> unlimited(0, 0);
    for (int i = 0; i < 1000; ++i)
        ASSERT_TRUE(unlimited.hold("a", call(i)).empty());
}
