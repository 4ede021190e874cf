#include "tests/support/ServerProcess.h"
#include "tests/support/TestFiles.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <gtest/gtest.h>

using namespace qelm;
using test::u;

// The example HAProxy configuration of the distribution, checked by HAProxy itself and run in
// front of two real servers.
namespace {

QString haproxy() {
    return QStandardPaths::findExecutable(u("haproxy"), {u("/usr/sbin"), u("/usr/bin")});
}

QByteArray exampleConfiguration() {
    return test::readBytes(u(QELM_HAPROXY_CFG));
}

// The example with its port and servers on loopback ports.
QByteArray onLoopback(QByteArray config, quint16 front, quint16 first, quint16 second) {
    config.replace("bind :8070", "bind 127.0.0.1:" + QByteArray::number(front));
    config.replace("server qelm1 qelm1:8070",
                   "server qelm1 127.0.0.1:" + QByteArray::number(first));
    config.replace("server qelm2 qelm2:8070",
                   "server qelm2 127.0.0.1:" + QByteArray::number(second));
    return config;
}

test::HttpReply poll(quint16 port) {
    return test::postJson(port, "checkMessage",
                          R"({"_parameters":[0,"","00-11-22-33-44-55","10.0.0.5","PC01","taro"]})");
}

// How many polls the server at `port` answered, from its metrics.
int pollsAnswered(quint16 port) {
    return int(
        test::serverMetric(port, R"(qelm_answers_total{method="checkMessage"})").value_or(-1));
}

// Handles the process's output until `condition` holds, for at most `ms` milliseconds.
bool waitFor(QProcess& process, const std::function<bool()>& condition, int ms = 15000) {
    const QDeadlineTimer deadline(ms);
    while (!condition()) {
        if (deadline.hasExpired() || process.state() == QProcess::NotRunning)
            return condition();
        process.waitForReadyRead(100);
    }
    return true;
}

} // namespace

TEST(HaproxyExample, HAProxyAcceptsIt) {
    ASSERT_FALSE(haproxy().isEmpty()) << "haproxy is not installed (scripts/deps.sh)";
    QProcess check;
    check.setProcessChannelMode(QProcess::MergedChannels);
    check.start(haproxy(), {u("-c"), u("-f"), u(QELM_HAPROXY_CFG)});
    ASSERT_TRUE(check.waitForFinished(15000));
    const QByteArray output = check.readAll();
    EXPECT_EQ(check.exitCode(), 0) << output.data();
    EXPECT_TRUE(output.contains("Configuration file is valid")) << output.data();
}

TEST(HaproxyExample, ItsTimeoutsOutlastTheLongestHeldWait) {
    const QRegularExpression timeout(u("^\\s*timeout (client|server) (\\d+)s\\s*$"),
                                     QRegularExpression::MultilineOption);
    const QString config = QString::fromUtf8(exampleConfiguration());
    int found = 0;
    for (auto it = timeout.globalMatch(config); it.hasNext(); ++found) {
        const auto match = it.next();
        EXPECT_GT(match.captured(2).toInt(), 60 + 10) << match.captured(0).toStdString();
    }
    EXPECT_EQ(found, 2);
}

TEST(HaproxyExample, InFrontOfTwoServersItTakesAKilledOneOutAndTheOtherAnswers) {
    ASSERT_FALSE(haproxy().isEmpty()) << "haproxy is not installed (scripts/deps.sh)";
    test::TempFolder folderA, folderB, proxyFolder;
    test::ServerProcess a(folderA.dir().path()), b(folderB.dir().path());
    ASSERT_TRUE(a.start()) << a.standardError().data();
    ASSERT_TRUE(b.start()) << b.standardError().data();
    const quint16 front = test::freeLoopbackPort();
    const QString config = proxyFolder.path(u("qelm.cfg"));
    test::writeBytes(config, onLoopback(exampleConfiguration(), front, a.port(), b.port()));

    QProcess proxy;
    proxy.setProcessChannelMode(QProcess::MergedChannels);
    proxy.start(haproxy(), {u("-db"), u("-f"), config});
    ASSERT_TRUE(proxy.waitForStarted(5000));
    QByteArray said;
    const auto saidSoFar = [&] {
        said += proxy.readAll();
        return said;
    };
    ASSERT_TRUE(waitFor(proxy, [&] { return poll(front).status == 200; })) << saidSoFar().data();
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(poll(front).status, 200);
    EXPECT_EQ(pollsAnswered(a.port()) + pollsAnswered(b.port()), 4);

    const int bBefore = pollsAnswered(b.port());
    a.process().kill();
    ASSERT_TRUE(a.process().waitForFinished(5000));
    // The health check takes it out (and says so).
    ASSERT_TRUE(waitFor(proxy, [&] { return saidSoFar().contains("qelm1 is DOWN"); }))
        << said.data();
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(poll(front).status, 200);
    EXPECT_EQ(pollsAnswered(b.port()), bBefore + 4);

    proxy.terminate();
    EXPECT_TRUE(proxy.waitForFinished(5000));
    EXPECT_EQ(b.stop(), 0);
}
