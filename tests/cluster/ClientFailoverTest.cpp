#include "tests/client/ClientProcess.h"
#include "tests/support/ServerCluster.h"

#include <QElapsedTimer>
#include <cstdio>
#include <gtest/gtest.h>

using namespace qelm;
using test::u;

namespace {

// The waits the server of `port` holds now.
int heldCalls(quint16 port) {
    return int(test::serverMetric(port, "qelm_held_calls").value_or(-1));
}

} // namespace

// A real client that names both servers of one database: a post on either reaches it while
// it waits on the first; once the first is killed its waits go to the second, which gives it
// what was posted meanwhile, and nothing it was shown before (its cursor holds there too).
TEST(ClusterClient, KeepsAlertingAfterTheFirstServerIsKilledAndShowsNothingTwice) {
    test::ServerCluster cluster(2);
    ASSERT_TRUE(cluster.start());
    const quint16 a = cluster.server(0).port(), b = cluster.server(1).port();
    test::ClientProcess client(test::ClientProcess::Settings{
        .user = "[qelmClient]\nHostName=127.0.0.1:" + QByteArray::number(a) +
                ",127.0.0.1:" + QByteArray::number(b) + "\n"});
    ASSERT_TRUE(client.start());
    ASSERT_TRUE(client.waitFor([&] { return heldCalls(a) == 1; }))
        << client.process().readAllStandardError().data();

    const auto post = [](quint16 port, const QString& sender, int randam) {
        return test::postToAllNow(port, u("避難訓練"), randam, sender).body;
    };
    // Posted on the other server, given by the one it waits on.
    ASSERT_EQ(post(b, u("一号機"), 1), R"({"result":[true]})");
    ASSERT_TRUE(client.waitFor([&] { return client.alertsFrom(u("一号機")) == 1; }))
        << client.alerts().join(u'\n').toStdString();

    QElapsedTimer sinceKill;
    sinceKill.start();
    ASSERT_TRUE(cluster.kill(0));
    // Before the client has noticed: it must catch up with this one on the second server.
    ASSERT_EQ(post(b, u("二号機"), 2), R"({"result":[true]})");
    ASSERT_TRUE(client.waitFor([&] { return client.alertsFrom(u("二号機")) == 1; }))
        << client.alerts().join(u'\n').toStdString();
    const double alertedS = double(sinceKill.elapsed()) / 1000;
    ASSERT_TRUE(client.waitFor([&] { return heldCalls(b) == 1; }));
    // Its cut wait is tried again after a quarter second, on the second server.
    std::printf("after the kill the client alerted from the second server in %.2f s and held "
                "its wait there in %.2f s\n",
                alertedS, double(sinceKill.elapsed()) / 1000);
    ASSERT_EQ(post(b, u("三号機"), 3), R"({"result":[true]})");
    ASSERT_TRUE(client.waitFor([&] { return client.alertsFrom(u("三号機")) == 1; }))
        << client.alerts().join(u'\n').toStdString();
    EXPECT_EQ(client.alertsFrom(u("一号機")), 1) << "nothing is shown twice";
    EXPECT_EQ(client.alertsFrom(u("二号機")), 1);
}
