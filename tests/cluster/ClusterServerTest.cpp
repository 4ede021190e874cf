#include "common/NameValueList.h"
#include "common/RecordCodec.h"
#include "platform/datetime/DateTime.h"
#include "platform/text/TextFile.h"
#include "server/pgstore/PgServerStore.h"
#include "tests/support/PgCluster.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TestFiles.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <thread>

using namespace qelm;
using test::u;
using namespace std::chrono_literals;

namespace {

QByteArray call(const QJsonArray& values) {
    return QJsonDocument(QJsonObject{{u("_parameters"), values}}).toJson(QJsonDocument::Compact);
}

// The text result of a call; empty (and a failure) when the call did not answer 200.
QString resultOf(const test::HttpReply& reply) {
    EXPECT_EQ(reply.status, 200) << reply.body.toStdString();
    const QJsonValue result = QJsonDocument::fromJson(reply.body).object()[u("result")];
    return result.toArray().at(0).toString();
}

// A PC of the test: MAC address and host name.
struct Pc {
    const char* mac;
    const char* host;
};
constexpr Pc kPc1{"00-11-22-33-44-01", "PC01"};
constexpr Pc kPc2{"00-11-22-33-44-02", "PC02"};

// One server on the cluster's database, in a folder of its own.
struct Server {
    explicit Server(const QString& url, const QByteArray& settings = {}) {
        process = std::make_unique<test::ServerProcess>(dir.dir().path(),
                                                        "databaseUrl=" + url.toUtf8() +
                                                            "\nbackupIntervalTime=24\n" + settings);
    }
    quint16 port() const { return process->port(); }

    test::HttpReply send(const char* method, const QJsonArray& values) const {
        return test::postJson(port(), method, call(values));
    }
    QString text(const char* method, const QJsonArray& values = {}) const {
        return resultOf(send(method, values));
    }
    bool post(const QString& dateTime, const QString& group, int randam,
              const QString& text = u("お知らせ")) const {
        const QString request =
            listText({u("dateTime=") + dateTime, u("dataType=1"), u("messageText=") + text,
                      u("groupName=") + group, u("level=3"), u("randam=") + QString::number(randam),
                      u("senderName=管理者")});
        const test::HttpReply reply = send("registMessage", {request});
        return reply.status == 200 && reply.body.contains("true");
    }
    // A waitMessage call held on its own connection, as a client holds it.
    std::future<test::HttpReply> wait(const QString& cursor, const Pc& pc = kPc1,
                                      int seconds = 30) const {
        const QByteArray body = call({0.0, u("グループＡ"), u(pc.mac), u("10.0.0.1"), u(pc.host),
                                      u("taro"), cursor, seconds});
        return std::async(std::launch::async, [port = port(), body] {
            return test::postJson(port, "waitMessage", body);
        });
    }
    int health() const {
        return test::httpExchange(port(), "GET /healthz HTTP/1.1\r\nHost: x\r\n"
                                          "Connection: close\r\n\r\n")
            .status;
    }

    test::TempFolder dir;
    std::unique_ptr<test::ServerProcess> process;
};

// The lines of a wait's answer: the cursor (without "cursor="), then the records.
struct WaitAnswer {
    QString cursor;
    QStringList records;

    static WaitAnswer of(const test::HttpReply& reply) {
        QStringList lines = splitLines(resultOf(reply));
        WaitAnswer answer;
        if (!lines.isEmpty())
            answer.cursor = lines.takeFirst().mid(7);
        answer.records = lines;
        return answer;
    }
    QStringList texts() const {
        QStringList out;
        for (const QString& r : records)
            out << csvValue(r, field::MessageText);
        return out;
    }
};

QString nowText() {
    return datetime::format(datetime::fromQDateTime(QDateTime::currentDateTime())).left(19);
}

// Polls `done` until it holds or `limit` passes; whether it holds.
bool within(std::chrono::milliseconds limit, const std::function<bool()>& done) {
    const QDeadlineTimer deadline(limit);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

// checkMessage of kPc1 signed with `key`; the status.
int signedPoll(quint16 port, const QByteArray& key) {
    QByteArray request = test::callRequest(
        "checkMessage", {0.0, u("グループＡ"), u(kPc1.mac), u("10.0.0.1"), u(kPc1.host), u("taro")},
        true);
    request.replace("\r\n\r\n", "\r\nX-Qelm-Pc-Key: " + key + "\r\n\r\n");
    return test::httpExchange(port, request).status;
}

class ClusterServers : public ::testing::Test {
protected:
    void SetUp() override {
        cluster = test::PgCluster::shared();
        ASSERT_NE(cluster, nullptr);
        url = cluster->newDatabase();
    }
    std::unique_ptr<Server> startServer(const QByteArray& settings = {}) {
        auto server = std::make_unique<Server>(url, settings);
        EXPECT_TRUE(server->process->start()) << server->process->standardError().toStdString();
        return server;
    }

    test::PgCluster* cluster = nullptr;
    QString url;
};

} // namespace

TEST_F(ClusterServers, OneServerKeepsItsMessagesDeliveriesAndPcsInTheDatabase) {
    const auto server = startServer();
    ASSERT_TRUE(server->process->standardOutput().contains("in the database of databaseUrl"))
        << server->process->standardOutput().toStdString()
        << server->process->standardError().toStdString();
    const QString now = nowText();
    ASSERT_TRUE(server->post(now, u("グループＡ"), 7, u("一")));
    ASSERT_TRUE(server->post(now, u("グループＢ"), 8, u("二")));
    // The same post again (a retry) is stored once.
    ASSERT_TRUE(server->post(now, u("グループＡ"), 7, u("一")));
    EXPECT_EQ(splitLines(server->text("getFullMessage")).size(), 2);
    // Nothing of it in the data file.
    EXPECT_FALSE(QFile::exists(server->process->path(u("qelm_datafile.txt"))) &&
                 QFile(server->process->path(u("qelm_datafile.txt"))).size() > 0);

    // A poll of group Ａ, and a wait of another PC: each gets the record of its group.
    const QStringList polled =
        splitLines(server->text("checkMessage", {0.0, u("グループＡ"), u(kPc2.mac), u("10.0.0.2"),
                                                 u(kPc2.host), u("jiro")}));
    ASSERT_EQ(polled.size(), 1);
    const WaitAnswer waited = WaitAnswer::of(server->wait(QString()).get());
    EXPECT_EQ(waited.texts(), QStringList{u("一")});

    // Both PCs got it, one reads it; the other record reaches neither.
    const QString key = now + u("\t7");
    const test::HttpReply acked =
        server->send("ackMessage", {datetime::parse(now), 7, u(kPc1.mac), u(kPc1.host), u("taro")});
    EXPECT_TRUE(acked.body.contains("true")) << acked.body.toStdString();
    // Again: true, and counted once.
    EXPECT_TRUE(
        server->send("ackMessage", {datetime::parse(now), 7, u(kPc1.mac), u(kPc1.host), u("taro")})
            .body.contains("true"));
    EXPECT_EQ(server->text("getDeliveryCounts", {key + u("\r\n") + now + u("\t8")}),
              key + u("=2/2/1\r\n") + now + u("\t8=0/0/0\r\n"));
    const QString list = server->text("getDeliveryList", {datetime::parse(now), 7});
    EXPECT_TRUE(list.contains(u(kPc1.host)) && list.contains(u(kPc2.host))) << list.toStdString();

    const QString active = server->text("getActivePcList");
    EXPECT_TRUE(active.contains(u(kPc1.mac)) && active.contains(u(kPc2.mac)))
        << active.toStdString();

    // A deletion takes the record and its readers along.
    EXPECT_TRUE(server->send("deleteMessage", {datetime::parse(now), 7}).body.contains("true"));
    EXPECT_EQ(splitLines(server->text("getFullMessage")).size(), 1);
    EXPECT_EQ(server->text("getDeliveryCounts", {key}), key + u("=\r\n"));
    EXPECT_EQ(server->health(), 200);
}

TEST_F(ClusterServers, ANewPcOverItsAddresssHourIsAnsweredButNotEnteredInTheDatabase) {
    const auto server = startServer("newPcsPerHour=2\n");
    const QString now = nowText();
    ASSERT_TRUE(server->post(now, u("グループＡ"), 7, u("一")));
    const auto poll = [&](const Pc& pc) {
        return splitLines(server->text("checkMessage", {0.0, u("グループＡ"), u(pc.mac),
                                                        u("10.0.0.1"), u(pc.host), u("taro")}));
    };
    constexpr Pc kPc3{"00-11-22-33-44-03", "PC03"};
    constexpr Pc kPc4{"00-11-22-33-44-04", "PC04"};
    // Two new PCs of this address enter; the third, polling, and the fourth, waiting, are
    // over the hour's quota: each still gets the record. A known PC is never refused.
    for (const Pc& pc : {kPc1, kPc2, kPc3, kPc1})
        EXPECT_EQ(poll(pc).size(), 1) << pc.host;
    EXPECT_EQ(WaitAnswer::of(server->wait(QString(), kPc4).get()).texts(), QStringList{u("一")});

    const QString key = now + u("\t7");
    EXPECT_EQ(server->text("getDeliveryCounts", {key}), key + u("=2/2/0\r\n"));
    const QString list = server->text("getDeliveryList", {datetime::parse(now), 7});
    const QString active = server->text("getActivePcList");
    for (const Pc& pc : {kPc1, kPc2}) {
        EXPECT_TRUE(list.contains(u(pc.host))) << list.toStdString();
        EXPECT_TRUE(active.contains(u(pc.mac))) << active.toStdString();
    }
    for (const Pc& pc : {kPc3, kPc4}) {
        EXPECT_FALSE(list.contains(u(pc.host))) << list.toStdString();
        EXPECT_FALSE(active.contains(u(pc.mac))) << active.toStdString();
    }
    // Nor does the next message count a PC kept out (delivered/audience/read).
    ASSERT_TRUE(server->post(now, u("グループＡ"), 8, u("二")));
    EXPECT_EQ(poll(kPc3).size(), 2);
    EXPECT_EQ(server->text("getDeliveryCounts", {now + u("\t8")}), now + u("\t8=0/2/0\r\n"));
}

TEST_F(ClusterServers, APostOnOneServerAnswersAWaitHeldOnTheOther) {
    const auto a = startServer();
    const auto b = startServer();
    ASSERT_TRUE(a->post(nowText(), u("グループＡ"), 1, u("最初")));
    const WaitAnswer first = WaitAnswer::of(b->wait(QString()).get());
    ASSERT_EQ(first.texts(), QStringList{u("最初")});

    // Held on B with B's cursor; posted on A.
    std::future<test::HttpReply> held = b->wait(first.cursor);
    ASSERT_TRUE(within(
        5s, [&] { return test::serverMetric(b->port(), "qelm_held_calls").value_or(0) == 1; }));
    const auto posted = std::chrono::steady_clock::now();
    ASSERT_TRUE(a->post(nowText(), u("グループＡ"), 2, u("火災訓練")));
    ASSERT_EQ(held.wait_for(1s), std::future_status::ready) << "not answered within a second";
    EXPECT_LT(std::chrono::steady_clock::now() - posted, 1s);
    const WaitAnswer second = WaitAnswer::of(held.get());
    EXPECT_EQ(second.texts(), QStringList{u("火災訓練")});

    // A cursor from B used on A after posts it missed: exactly those, once.
    ASSERT_TRUE(a->post(nowText(), u("グループＡ"), 3, u("三")));
    ASSERT_TRUE(b->post(nowText(), u("全グループ"), 4, u("四")));
    ASSERT_TRUE(b->post(nowText(), u("グループＢ"), 5, u("よそ")));
    const WaitAnswer missed = WaitAnswer::of(a->wait(second.cursor, kPc1, 1).get());
    EXPECT_EQ(missed.texts(), (QStringList{u("三"), u("四")}));
    // And the cursor of that answer stands after them on either server.
    std::future<test::HttpReply> after = b->wait(missed.cursor, kPc1, 1);
    EXPECT_TRUE(WaitAnswer::of(after.get()).records.isEmpty());

    // A cursor of the data files (or of another database) falls back to the time selection:
    // every record of the group from lastDateTime.
    const WaitAnswer byTime = WaitAnswer::of(b->wait(u("0123456789abcdef:2:46000"), kPc1, 1).get());
    EXPECT_EQ(byTime.texts(), (QStringList{u("最初"), u("火災訓練"), u("三"), u("四")}));

    // Both servers list both PCs' polls: the register is the cluster's. B writes the poll
    // behind the call, so A lists it a moment later.
    b->text("checkMessage",
            {0.0, u("グループＡ"), u(kPc2.mac), u("10.0.0.2"), u(kPc2.host), u("jiro")});
    QString onA;
    EXPECT_TRUE(within(5s, [&] {
        onA = a->text("getActivePcList");
        return onA.contains(u(kPc1.mac)) && onA.contains(u(kPc2.mac));
    })) << onA.toStdString();
}

TEST_F(ClusterServers, TheStartUpRetentionRunsOnceForTheCluster) {
    const auto a = startServer();
    const auto b = startServer();
    EXPECT_FALSE(a->process->standardError().contains("retention run left to another server"));
    EXPECT_TRUE(b->process->standardError().contains("retention run left to another server"));
}

TEST(RetentionInterval, AServerSkipsOnlyARunOfTheSameInterval) {
    const DateTimeValue now = 46000.5;
    const DateTimeValue hour = 1.0 / 24;
    const DateTimeValue minute = hour / 60;
    struct Case {
        const char* what;
        qint32 hours;
        DateTimeValue lastRun;
        bool skips;
    };
    const Case cases[] = {
        {"another server ran a minute ago", 24, now - minute, true},
        {"another server ran 23 hours ago", 24, now - 23 * hour, true},
        {"this server's own run of the interval before, its timer a minute late", 24,
         now - 24 * hour + minute, false},
        {"a run a day ago", 24, now - 24 * hour, false},
        {"no periodic backup: every start runs", 0, now - minute, false},
        {"an hourly backup, run 10 minutes ago by another", 1, now - 10 * minute, true},
        {"an hourly backup, this server's run an hour ago", 1, now - hour + minute, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.lastRun >= PgServerStore::skipIfRunSince(now, c.hours), c.skips) << c.what;
}

TEST_F(ClusterServers, APcKeyBoundOnOneServerHoldsOnTheOther) {
    const auto a = startServer("pcKeys=1\n");
    const auto b = startServer("pcKeys=1\n");
    EXPECT_EQ(signedPoll(a->port(), "key-of-pc1"), 200);
    EXPECT_EQ(signedPoll(b->port(), "another-key"), 403);
    EXPECT_EQ(signedPoll(b->port(), "key-of-pc1"), 200);
    // Forgotten while both servers run: the next key binds, on either server.
    QProcess forget;
    forget.start(test::ServerProcess::executable(),
                 {u("--ini"), b->process->iniPath(), u("--forget-pc-key"), u(kPc1.mac)});
    ASSERT_TRUE(forget.waitForFinished(30000));
    EXPECT_EQ(forget.exitCode(), 0) << forget.readAllStandardError().toStdString();
    EXPECT_EQ(signedPoll(a->port(), "another-key"), 200);
    EXPECT_EQ(signedPoll(b->port(), "key-of-pc1"), 403);
}

// Last: it stops the shared database server.
TEST_F(ClusterServers, WhileTheDatabaseIsDownCallsAre503AndAfterwardsTheyWorkAgain) {
    const auto server = startServer();
    ASSERT_TRUE(server->post(nowText(), u("グループＡ"), 1));
    // A wait held when the database goes: answered 503 at its end, not 200 with nothing.
    const QString cursor = WaitAnswer::of(server->wait(QString()).get()).cursor;
    std::future<test::HttpReply> held = server->wait(cursor, kPc1, 2);
    ASSERT_TRUE(within(5s, [&] {
        return test::serverMetric(server->port(), "qelm_held_calls").value_or(0) == 1;
    }));
    ASSERT_TRUE(cluster->stop());
    ASSERT_EQ(held.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(held.get().status, 503);
    const test::HttpReply full = server->send("getFullMessage", {});
    EXPECT_EQ(full.status, 503) << full.body.toStdString();
    EXPECT_EQ(server
                  ->send("registMessage", {listText({u("dateTime=") + nowText(), u("messageText=x"),
                                                     u("groupName=グループＡ"), u("randam=2")})})
                  .status,
              503);
    EXPECT_EQ(server->health(), 503);
    EXPECT_EQ(server->process->process().state(), QProcess::Running);

    ASSERT_TRUE(cluster->start());
    // The session reconnects after its backoff.
    EXPECT_TRUE(within(30s, [&] { return server->health() == 200; }));
    EXPECT_TRUE(within(30s, [&] { return server->send("getFullMessage", {}).status == 200; }));
    EXPECT_TRUE(server->post(nowText(), u("グループＡ"), 3));
    EXPECT_EQ(splitLines(server->text("getFullMessage")).size(), 2);
}

TEST_F(ClusterServers, AServerStartsWhileTheDatabaseIsDownAndServesOnceItIsUp) {
    ASSERT_TRUE(cluster->stop());
    Server server(url);
    // The check a service manager runs before the start lets it start.
    QProcess check;
    check.setWorkingDirectory(server.dir.dir().path());
    check.start(test::ServerProcess::executable(),
                {u("--check-config"), u("--ini"), server.process->iniPath()});
    ASSERT_TRUE(check.waitForFinished(30000));
    EXPECT_EQ(check.exitCode(), 0) << check.readAllStandardError().toStdString();
    const bool started = server.process->startServing();
    const QByteArray output = server.process->standardOutput();
    ASSERT_TRUE(cluster->start());
    ASSERT_TRUE(started) << server.process->standardError().toStdString();
    EXPECT_TRUE(output.contains("cannot be reached now")) << output.toStdString();
    EXPECT_TRUE(within(30s, [&] { return server.health() == 200; }));
    EXPECT_TRUE(server.post(nowText(), u("グループＡ"), 1));
}
