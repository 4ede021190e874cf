#include "platform/datetime/DateTime.h"
#include "tests/client/ClientProcess.h"
#include "tests/client/FloodServer.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TcpRelay.h"
#include "tests/support/TestFiles.h"

#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <csignal>
#include <gtest/gtest.h>
#include <optional>

using namespace qelm;
using test::u;

namespace {

// A real server, optionally a relay in front of it, and a real qelmClient reaching the
// server through it: what a PC shows while messages are posted, the link fails and returns.
class ClientDeliveryTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server.start()) << server.standardError().data(); }

    // Starts the client and returns once its first wait is held at the server.
    void startClient(quint16 port) {
        client = std::make_unique<test::ClientProcess>(port);
        ASSERT_TRUE(client->start());
        ASSERT_TRUE(client->waitFor([&] { return isWaiting(); }))
            << client->process().readAllStandardError().data();
    }
    // The server lists the PC as active once its wait has arrived.
    bool isWaiting() { return test::serverListsAnActivePc(server.port()); }
    // Posts a message of all groups, `secondsBehind` before the server's clock; its text
    // is its name.
    void post(const QString& text, int secondsBehind = 0, int level = 3,
              std::optional<int> sameRandam = std::nullopt) {
        const QString time =
            datetime::format(SystemClock::instance().nowValue() - datetime::seconds(secondsBehind));
        test::PostedMessage message;
        message.dateTime = time;
        message.text = text;
        message.level = level;
        message.randam = sameRandam.value_or(++randam);
        const test::HttpReply r = test::postMessage(server.port(), message);
        ASSERT_EQ(r.status, 200) << r.body.data();
    }
    // How many alerts show the message, by the sender at the end of the caption and the
    // time in it: the caption does not hold the text, so each test posts at distinct times
    // or counts all.
    int alertsEndingWith(const QString& tail) {
        int n = 0;
        for (const QString& alert : client->alerts())
            if (alert.endsWith(tail))
                ++n;
        return n;
    }
    int alertCount() { return static_cast<int>(client->alerts().size()); }
    // Cuts the link and returns once the client has seen a request of its own fail: the
    // second connection refused (a request whose kept connection died is tried once more on
    // a new one without the client hearing of it; the next comes from the client's retry).
    void cutUntilTheClientNotices(test::TcpRelay& relay) {
        relay.setMode(test::TcpRelay::Mode::Cut);
        ASSERT_TRUE(client->waitFor([&] { return relay.refusedConnections() >= 2; }, 10000));
    }

    test::TempFolder serverFolder;
    test::ServerProcess server{serverFolder.dir().path()};
    std::unique_ptr<test::ClientProcess> client;
    int randam = 0;
};

TEST_F(ClientDeliveryTest, AMessagePostedWhileTheClientWaitsIsAnAlertWithinASecond) {
    startClient(server.port());
    QElapsedTimer sincePost;
    post(u("今すぐ"));
    sincePost.start();
    ASSERT_TRUE(client->waitFor([&] { return alertCount() == 1; }, 5000));
    EXPECT_LT(sincePost.elapsed(), 1000);
}

TEST_F(ClientDeliveryTest, AMessageDatedTenMinutesBehindTheServerClockAlertsOnce) {
    startClient(server.port());
    post(u("遅れた時計"), 600);
    ASSERT_TRUE(client->waitFor([&] { return alertCount() == 1; }));
    const QString late = client->alerts().front();
    // A later message shows the client has gone on; the late one stays shown once.
    post(u("次"));
    ASSERT_TRUE(client->waitFor([&] { return alertCount() == 2; }));
    EXPECT_EQ(client->alerts().count(late), 1);
}

TEST_F(ClientDeliveryTest, MessagesPostedWhileTheLinkIsCutAlertOnceWhenItReturns) {
    test::TcpRelay relay(server.port());
    startClient(relay.port());
    cutUntilTheClientNotices(relay);
    for (int i = 0; i < 3; ++i)
        post(u("切断中 %1").arg(i), 3 - i); // distinct times: distinct captions
    relay.setMode(test::TcpRelay::Mode::Forward);
    ASSERT_TRUE(client->waitFor([&] { return alertCount() >= 3; }, 40000))
        << client->alerts().join(u'|').toStdString();

    post(u("復旧後"));
    ASSERT_TRUE(client->waitFor([&] { return alertCount() >= 4; }))
        << client->alerts().join(u'|').toStdString();
    EXPECT_EQ(alertCount(), 4);
    const QStringList alerts = client->alerts();
    for (const QString& alert : alerts)
        EXPECT_EQ(alerts.count(alert), 1) << alert.toStdString();
    for (const QString& alert : alerts)
        EXPECT_TRUE(alert.startsWith(u("alert: "))) << alert.toStdString();
}

TEST_F(ClientDeliveryTest, EightMessagesAfterAnOutageGiveOneSummaryAlert) {
    test::TcpRelay relay(server.port());
    startClient(relay.port());
    cutUntilTheClientNotices(relay);
    for (int i = 0; i < 8; ++i)
        post(u("まとめ %1").arg(i));
    relay.setMode(test::TcpRelay::Mode::Forward);
    ASSERT_TRUE(client->waitFor([&] { return alertCount() >= 1; }, 40000));

    post(u("その後"));
    ASSERT_TRUE(client->waitFor([&] { return alertCount() >= 2; }))
        << client->alerts().join(u'|').toStdString();
    const QStringList alerts = client->alerts();
    ASSERT_EQ(alerts.size(), 2);
    EXPECT_EQ(alerts[0], u("summary: 未読メッセージ8件"));
    EXPECT_TRUE(alerts[1].startsWith(u("alert: [] \u3000")));
}

TEST_F(ClientDeliveryTest, FourRecordsOfOneTimeAndOneRandomNumberGiveFourAlerts) {
    startClient(server.port());
    const QDateTime second = QDateTime::currentDateTime();
    for (const char* text : {"一", "二", "三", "四"}) {
        test::PostedMessage message;
        message.dateTime = datetime::format(datetime::fromQDateTime(second));
        message.text = u(text);
        message.randam = 4242;
        ASSERT_EQ(test::postMessage(server.port(), message).status, 200);
    }
    ASSERT_TRUE(client->waitFor([&] { return alertCount() >= 4; }))
        << client->alerts().join(u'|').toStdString();
    // One later message shows the client has gone on; none of the four came twice.
    post(u("次"), 0, 3);
    ASSERT_TRUE(client->waitFor([&] { return alertCount() >= 5; }));
    EXPECT_EQ(alertCount(), 5);
}

// A PC away for two hours (the link down, then back to a server whose waits it cannot use):
// every record of those two hours reaches it, by one summary and its own alerts.
TEST_F(ClientDeliveryTest, AClientAwayForTwoHoursGetsEveryRecordOfThem) {
    test::TcpRelay relay(server.port());
    startClient(relay.port());
    post(u("出かける前"), 2 * 3600 + 60); // the newest record it was given, two hours back
    ASSERT_TRUE(client->waitFor([&] { return alertCount() == 1; }));

    cutUntilTheClientNotices(relay);
    relay.answerNotFound("waitMessage"); // back to a server to be polled: no cursor
    const int behind[] = {7140, 6000, 4800, 3700, 3000, 1800, 600, 60}; // seconds
    for (const int seconds : behind)
        post(u("留守中 %1").arg(seconds), seconds, seconds == 4800 ? 12 : 3);
    relay.setMode(test::TcpRelay::Mode::Forward);

    // Each record once: in the summary's count or as an alert of its own.
    const QRegularExpression summary(u("^summary: 未読メッセージ(\\d+)件$"));
    const auto given = [&] {
        int n = 0;
        const QStringList alerts = client->alerts().mid(1);
        for (const QString& alert : alerts) {
            const QRegularExpressionMatch m = summary.match(alert);
            n += m.hasMatch() ? m.captured(1).toInt() : 1;
        }
        return n;
    };
    ASSERT_TRUE(client->waitFor([&] { return given() >= 8; }, 40000))
        << client->alerts().join(u'|').toStdString();
    ASSERT_TRUE(client->waitFor([&] { return relay.requests("checkMessage") >= 2; }));
    EXPECT_EQ(given(), 8) << client->alerts().join(u'|').toStdString();
}

// The peak of the resident memory of a process, in KiB (0 when it cannot be read).
qint64 peakResidentKiB(qint64 pid) {
    QFile status(u("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').front().toLongLong();
    return 0;
}

// A hostile server (or a man in the middle) answering every wait at once with 20,000 records
// never given before: the client looks at the newest thousand of each, sums them up in one
// alert (all but the important quarter of levels 12 to 15, which keep alerts of their own),
// and its memory stays flat.
TEST(ClientFlood, TwentyThousandRecordsPerAnswerKeepTheClientUnderTwoHundredMegabytes) {
#ifdef __SANITIZE_ADDRESS__
    // The sanitizer's shadow memory and quarantine say nothing of the client's own memory, and
    // it runs several times slower: fewer answers, and the bound is not checked.
    constexpr int kAnswers = 8;
    constexpr bool kMemoryMeasurable = false;
#else
    constexpr int kAnswers = 25;
    constexpr bool kMemoryMeasurable = true;
#endif
    test::FloodServer flood(20000);
    test::ClientProcess client(flood.port());
    ASSERT_TRUE(client.start());
    ASSERT_TRUE(client.waitFor([&] { return flood.floods() >= kAnswers; }, 60000))
        << flood.floods() << " answers; " << client.process().readAllStandardError().data();
    EXPECT_EQ(client.process().state(), QProcess::Running);
    if (kMemoryMeasurable) {
        const qint64 peak = peakResidentKiB(client.process().processId());
        ASSERT_GT(peak, 0);
        EXPECT_LT(peak, 200 * 1024) << peak << " KiB";
    }
    const QStringList alerts = client.alerts();
    const QRegularExpression summary(u("^summary: 未読メッセージ(\\d+)件$"));
    int summaries = 0;
    for (const QString& alert : alerts) {
        const QRegularExpressionMatch m = summary.match(alert);
        if (!m.hasMatch()) {
            ASSERT_TRUE(alert.startsWith(u("alert: "))) << alert.toStdString();
            continue;
        }
        ++summaries;
        // Of a thousand records in a row, 248 to 252 are of levels 12 to 15.
        EXPECT_GE(m.captured(1).toInt(), 748) << alert.toStdString();
        EXPECT_LE(m.captured(1).toInt(), 752) << alert.toStdString();
    }
    EXPECT_GT(summaries, 0);
}

// A server that takes connections in and never answers: the program still ends at once
// with its end lines, whichever way it is told to.
class HangingServerTest : public ::testing::TestWithParam<int> {};

TEST_P(HangingServerTest, TheProgramEndsWithinASecond) {
    test::TcpRelay silent(test::freeLoopbackPort());
    silent.setMode(test::TcpRelay::Mode::Silent);
    test::ClientProcess client(silent.port());
    ASSERT_TRUE(client.start());
    ASSERT_TRUE(client.waitForLogLine(u("Log delete")));
    ASSERT_TRUE(client.waitFor([&] { return silent.requests("getDateTime") > 0; }, 5000))
        << "the connection test is held";

    QElapsedTimer sinceSignal;
    sinceSignal.start();
    ASSERT_EQ(::kill(static_cast<pid_t>(client.process().processId()), GetParam()), 0);
    ASSERT_TRUE(client.process().waitForFinished(5000));
    EXPECT_LT(sinceSignal.elapsed(), 1000);
    EXPECT_EQ(client.process().exitCode(), 0);
    EXPECT_EQ(client.logMessages(),
              QStringList({u("<QelmClient start>"), u("Log delete")}) + test::endLines(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Signals, HangingServerTest, ::testing::Values(SIGTERM, SIGINT),
                         test::signalCaseName);

} // namespace
