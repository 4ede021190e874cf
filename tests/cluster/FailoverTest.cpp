#include "platform/pg/PgConnection.h"
#include "tests/cluster/WaitingPcs.h"
#include "tests/support/ServerCluster.h"

#include <atomic>
#include <condition_variable>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <set>
#include <thread>

using namespace qelm;
using namespace std::chrono_literals;
using test::u;

namespace {

// How many times the database holds each randam among the data records.
std::map<int, int> storedCopies(const QString& url) {
    const pg::PgResult rows = pg::PgConnection::open(url)->exec(
        "SELECT randam, count(*) FROM qelm_messages WHERE randam IS NOT NULL GROUP BY randam");
    std::map<int, int> out;
    for (int row = 0; row < rows.rows(); ++row)
        out[int(rows.toInt64(row, 0))] = int(rows.toInt64(row, 1));
    return out;
}

using Clock = std::chrono::steady_clock;

double secondsBetween(Clock::time_point from, Clock::time_point to) {
    return std::max(0.0, std::chrono::duration<double>(to - from).count());
}

// Posters that send `count` posts to one port on a few connections side by side, post n
// with randam n (from 1), and keep which were answered true, and when.
class Posters {
public:
    Posters(quint16 port, int count, int threads) {
        for (int t = 0; t < threads; ++t)
            m_threads.emplace_back([=, this] {
                for (int n = t + 1; n <= count; n += threads)
                    post(port, n);
            });
    }
    // Until `n` posts have been answered (either way); false after `timeout`.
    bool waitForAnswers(int n, std::chrono::milliseconds timeout) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, timeout, [&] { return m_answered >= n; });
    }
    // Waits for the last post's answer; the randams answered true.
    std::set<int> finish() {
        m_threads.clear();
        const std::lock_guard lock(m_mutex);
        std::set<int> taken;
        for (const auto& [n, at] : m_taken)
            taken.insert(n);
        return taken;
    }
    // When post `n` was answered true (after finish()).
    Clock::time_point answeredAt(int n) const { return m_taken.at(n); }

private:
    void post(quint16 port, int n) {
        const test::HttpReply reply =
            test::postToAllNow(port, u("避難訓練 ") + QString::number(n), n);
        const Clock::time_point now = Clock::now();
        const std::lock_guard lock(m_mutex);
        ++m_answered;
        if (reply.status == 200 && reply.body == R"({"result":[true]})")
            m_taken[n] = now;
        m_changed.notify_all();
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_answered = 0;
    std::map<int, Clock::time_point> m_taken;
    std::vector<std::jthread> m_threads;
};

} // namespace

// Two servers behind HAProxy, PCs holding waits through it, 1,000 posts through it, and one
// server killed (SIGKILL) a third of the way: no post that was answered true is lost or
// stored twice, and every PC is given every post exactly once by the server left. The
// failover delay is what the posts answered before the kill took from the kill until every
// PC had them; the posts answered later measure the fan-out, from each one's answer.
TEST(ClusterFailover, AServerKilledUnderLoadLosesNoAnsweredPostAndNoPcMissesOne) {
    test::ServerCluster cluster(2);
    ASSERT_TRUE(cluster.start());
    ASSERT_TRUE(cluster.startProxy());
    const quint16 front = cluster.proxy().port();
    test::WaitingPcs pcs(front, 30);
    ASSERT_TRUE(pcs.waitForCursors(30s)) << pcs.lastFailure();

    constexpr int kPosts = 1000;
    Posters posters(front, kPosts, 4);
    ASSERT_TRUE(posters.waitForAnswers(kPosts / 3, 120s));
    const Clock::time_point killedAt = Clock::now();
    ASSERT_TRUE(cluster.kill(0));
    const std::set<int> taken = posters.finish();
    // Only the posts on their way through the killed server at that moment can fail; a
    // connection it refuses afterwards is tried on the other one.
    EXPECT_GE(int(taken.size()), kPosts - 10);

    const std::map<int, int> stored = storedCopies(cluster.databaseUrl());
    for (const int n : taken)
        EXPECT_TRUE(stored.contains(n)) << "post " << n << " was answered true but is lost";
    for (const auto& [n, copies] : stored)
        EXPECT_EQ(copies, 1) << "post " << n;

    const bool allGiven = pcs.waitUntilAllHave(taken, 60s);
    EXPECT_TRUE(allGiven) << ::testing::PrintToString(pcs.missing(taken));
    if (allGiven) {
        std::set<int> before;
        double fanout = 0;
        for (const int n : taken) {
            if (posters.answeredAt(n) < killedAt)
                before.insert(n);
            else
                fanout = std::max(
                    fanout, secondsBetween(posters.answeredAt(n), *pcs.allHadAt(std::set<int>{n})));
        }
        const double failover = secondsBetween(killedAt, *pcs.allHadAt(before));
        std::printf("%zu of %d posts answered true; every PC had the %zu answered before the kill "
                    "%.2f s after it; a post answered after it reached every PC in at most %.2f s "
                    "(%.1f s from the kill to the last post on every PC)\n",
                    taken.size(), kPosts, before.size(), failover, fanout,
                    secondsBetween(killedAt, *pcs.allHadAt(taken)));
        // The target is 5 s; the PCs call again 0.1 s after a failed wait and the proxy passes
        // a refused connection on to the server left at once, so even a loaded machine
        // stays well inside it.
        EXPECT_LT(failover, 5.0);
    }
    EXPECT_TRUE(pcs.repeats().empty()) << ::testing::PrintToString(pcs.repeats());
    // Every PC waits on the server left.
    const quint16 b = cluster.server(1).port();
    EXPECT_TRUE(cluster.proxy().waitFor(
        [&] { return test::serverMetric(b, "qelm_held_calls").value_or(0) == 30; }));
    // The proxy took the killed server out; the other served every call since.
    EXPECT_TRUE(cluster.proxy().waitForDown(1)) << cluster.proxy().output().data();
}
