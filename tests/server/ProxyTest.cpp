/*
 * Checks the example HAProxy configuration in three ways. HAProxy's own check must accept it, and
 * both its client and server timeouts must exceed 70 seconds. In front of two running server
 * processes it must forward polls to either one, and once one is killed it must pass every poll to
 * the other. poll sends one checkMessage request, and pollsAnswered reads a server's answer count
 * from its metrics, giving -1 when the metric is missing.
 */
#include "tests/support/HaproxyProcess.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TestFiles.h"

#include <QProcess>
#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace qelm;
using test::HaproxyProcess;
using test::u;

// The example HAProxy configuration of the distribution, checked by HAProxy itself and run in
// front of two real servers.
namespace {

test::HttpReply poll(quint16 port) {
    // The parameters follow getCheckMsgList: start time, group, MAC, IP, host name and user.
    return test::postJson(port, "checkMessage",
                          R"({"_parameters":[0,"","00-11-22-33-44-55","10.0.0.5","PC01","taro"]})");
}

// How many polls the server at `port` answered, from its metrics.
int pollsAnswered(quint16 port) {
    return int(
        test::serverMetric(port, R"(qelm_answers_total{method="checkMessage"})").value_or(-1));
}

} // namespace

TEST(HaproxyExample, HAProxyAcceptsIt) {
    ASSERT_FALSE(HaproxyProcess::executable().isEmpty())
        << "haproxy is not installed (scripts/deps.sh)";
    QProcess check;
    check.setProcessChannelMode(QProcess::MergedChannels);
    // With -c HAProxy only checks the configuration and exits, and it reports the result in its
    // exit code and output.
    check.start(HaproxyProcess::executable(), {u("-c"), u("-f"), HaproxyProcess::examplePath()});
    ASSERT_TRUE(check.waitForFinished(15000));
    const QByteArray output = check.readAll();
    EXPECT_EQ(check.exitCode(), 0) << output.data();
    EXPECT_TRUE(output.contains("Configuration file is valid")) << output.data();
}

TEST(HaproxyExample, ItsTimeoutsOutlastTheLongestHeldWait) {
    const QRegularExpression timeout(u("^\\s*timeout (client|server) (\\d+)s\\s*$"),
                                     QRegularExpression::MultilineOption);
    const QString config = QString::fromUtf8(HaproxyProcess::example());
    int found = 0;
    for (auto it = timeout.globalMatch(config); it.hasNext(); ++found) {
        const auto match = it.next();
        // Each timeout must be above 70 seconds, so 75s passes while 70s fails.
        EXPECT_GT(match.captured(2).toInt(), 60 + 10) << match.captured(0).toStdString();
    }
    // Exactly two lines must match, so a missing or reworded timeout line fails the test.
    EXPECT_EQ(found, 2);
}

TEST(HaproxyExample, InFrontOfTwoServersItTakesAKilledOneOutAndTheOtherAnswers) {
    ASSERT_FALSE(HaproxyProcess::executable().isEmpty())
        << "haproxy is not installed (scripts/deps.sh)";
    test::TempFolder folderA, folderB, proxyFolder;
    test::ServerProcess a(folderA.dir().path()), b(folderB.dir().path());
    ASSERT_TRUE(a.start()) << a.standardError().data();
    ASSERT_TRUE(b.start()) << b.standardError().data();
    HaproxyProcess proxy(proxyFolder.dir().path(), {a.port(), b.port()});
    ASSERT_TRUE(proxy.start()) << proxy.output().data();
    const quint16 front = proxy.port();
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(poll(front).status, 200);
    // Either server may take any poll, so only the sum of their counts is checked.
    EXPECT_EQ(pollsAnswered(a.port()) + pollsAnswered(b.port()), 3);

    // b's count is taken before a is killed, so the four later answers can be told apart.
    const int bBefore = pollsAnswered(b.port());
    a.process().kill();
    ASSERT_TRUE(a.process().waitForFinished(5000));
    // The health check takes it out (and says so).
    ASSERT_TRUE(proxy.waitForDown(1)) << proxy.output().data();
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(poll(front).status, 200);
    // All four polls after the kill went to b.
    EXPECT_EQ(pollsAnswered(b.port()), bBefore + 4);
    EXPECT_EQ(b.stop(), 0);
}
