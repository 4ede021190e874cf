#include "platform/pg/PgConnection.h"
#include "tests/cluster/WaitingPcs.h"
#include "tests/support/PgCluster.h"
#include "tests/support/ServerCluster.h"

#include <QDeadlineTimer>
#include <gtest/gtest.h>
#include <memory>

using namespace qelm;
using namespace std::chrono_literals;
using test::u;

namespace {

int health(quint16 port) {
    return test::httpExchange(port, "GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                    "Connection: close\r\n\r\n")
        .status;
}

// Until every server of the cluster answers its health check with `status`, for at most
// 40 s (a server tries the database again after a pause that grows up to 30 s); false when
// one did not, or ended.
bool everyServerSays(test::ServerCluster& cluster, int status) {
    const QDeadlineTimer deadline(40000);
    for (int i = 0; i < cluster.size(); ++i) {
        test::ServerProcess& server = cluster.server(i);
        while (health(server.port()) != status) {
            if (deadline.hasExpired() || server.process().state() == QProcess::NotRunning)
                return false;
            server.process().waitForReadyRead(50);
        }
    }
    return true;
}

test::HttpReply post(quint16 port, int randam) {
    return test::postToAllNow(port, u("停電のお知らせ ") + QString::number(randam), randam);
}

} // namespace

// The database goes away under two servers with PCs waiting on one of them: every call that
// needs it answers 503 with a reason, nothing is stored half, no server ends; once it is
// back, the servers serve again without a restart, and a post on one server wakes the waits
// of the other again.
TEST(ClusterDatabaseOutage, CallsAnswer503WhileItIsDownAndEverythingWorksAfter) {
    test::ServerCluster cluster(2);
    ASSERT_TRUE(cluster.start());
    const quint16 a = cluster.server(0).port(), b = cluster.server(1).port();
    test::WaitingPcs pcs(b, 10);
    ASSERT_TRUE(pcs.waitForCursors(30s)) << pcs.lastFailure();
    ASSERT_EQ(post(a, 1).body, R"({"result":[true]})");
    ASSERT_TRUE(pcs.waitUntilAllHave({1}, 10s));

    ASSERT_TRUE(cluster.database().stop());
    // Back for the next test, whatever this one finds.
    const std::unique_ptr<test::PgCluster, void (*)(test::PgCluster*)> restart(
        &cluster.database(), [](test::PgCluster* pg) {
            if (!pg->running())
                pg->start();
        });
    EXPECT_TRUE(everyServerSays(cluster, 503));
    const int failedBefore = pcs.failedCalls();
    const test::HttpReply refused = post(a, 2);
    EXPECT_EQ(refused.status, 503) << refused.body.data();
    EXPECT_TRUE(refused.body.startsWith(R"({"error":")")) << refused.body.data();
    const test::HttpReply poll = test::postJson(
        b, "checkMessage", R"({"_parameters":[0,"","02-00-00-00-99-99","10.0.0.9","PC99","x"]})");
    EXPECT_EQ(poll.status, 503) << poll.body.data();
    // What needs no store still answers.
    EXPECT_EQ(test::postJson(a, "getDateTime", "{\"_parameters\":[]}").status, 200);
    // The waiting PCs are refused too, and call again; the database stays away until the
    // server has tried it again and again (its pause has grown to 8 s: about ten seconds of
    // outage).
    QByteArray said;
    const QDeadlineTimer deadline(40000);
    while (!said.contains("next attempt in 8000 ms") && !deadline.hasExpired()) {
        cluster.server(1).process().waitForReadyRead(100);
        said += cluster.server(1).standardError();
    }
    EXPECT_TRUE(said.contains("next attempt in 8000 ms")) << said.data();
    EXPECT_GE(pcs.failedCalls(), failedBefore + 10);
    ASSERT_TRUE(cluster.database().start());
    ASSERT_TRUE(everyServerSays(cluster, 200));
    for (int i = 0; i < cluster.size(); ++i)
        EXPECT_EQ(cluster.server(i).process().state(), QProcess::Running) << i;
    ASSERT_EQ(post(a, 3).body, R"({"result":[true]})");
    EXPECT_TRUE(pcs.waitUntilAllHave({1, 3}, 10s)) << ::testing::PrintToString(pcs.missing({1, 3}));
    EXPECT_TRUE(pcs.repeats().empty()) << ::testing::PrintToString(pcs.repeats());
    const pg::PgResult stored = pg::PgConnection::open(cluster.databaseUrl())
                                    ->exec("SELECT randam FROM qelm_messages ORDER BY arrival");
    ASSERT_EQ(stored.rows(), 2);
    EXPECT_EQ(stored.text(0, 0), u("1"));
    EXPECT_EQ(stored.text(1, 0), u("3"));
}
