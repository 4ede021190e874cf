#include "common/DeliveryList.h"
#include "common/NameValueList.h"
#include "platform/datetime/DateTime.h"
#include "platform/rpc/client/RpcConnection.h"
#include "platform/text/TextFile.h"
#include "tests/server/SimulatedPcs.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TestFiles.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <future>
#include <gtest/gtest.h>

using namespace qelm;
using rpc::Params;
using rpc::ValueType;
// The simulated PCs A1 to B1 and the helpers of the tests.
using namespace qelm::test;

namespace {

// Four simulated PCs around a real headless server: three of group 営業, one of 総務.
class DeliveryWire : public ::testing::Test {
protected:
    using Pc = test::SimulatedPc;

    void startServer() {
        server = std::make_unique<test::ServerProcess>(dir.dir().path());
        ASSERT_TRUE(server->start()) << server->standardError().toStdString();
        connection.setHost(QStringLiteral("127.0.0.1"));
        connection.setPort(server->port());
        ASSERT_TRUE(connection.open());
    }
    void restart() {
        connection.close();
        ASSERT_EQ(server->stop(), 0);
        startServer();
    }
    // A poll from a time before every message of the test.
    void poll(const Pc& pc) {
        connection.call(u("checkMessage"),
                        {datetime::parse(u("2025/01/01 00:00:00")), u(pc.group), u(pc.mac),
                         u("127.0.0.1"), u(pc.host), u("user ") + u(pc.host)},
                        ValueType::String);
    }
    void post(const QString& dateTime, const char* group, qint32 randam) {
        const QString request =
            listText({u("dateTime=") + dateTime, u("dataType=1"), u("messageText=停電のお知らせ"),
                      u("groupName=") + u(group), u("level=13"),
                      u("randam=") + QString::number(randam), u("senderName=総務課")});
        ASSERT_TRUE(
            std::get<bool>(connection.call(u("registMessage"), {request}, ValueType::Bool)));
    }
    bool ack(const Pc& pc, qint32 randam) {
        return std::get<bool>(connection.call(
            u("ackMessage"), {posted, randam, u(pc.mac), u(pc.host), u("user")}, ValueType::Bool));
    }
    QList<DeliveryEntry> list(qint32 randam) {
        return parseDeliveryList(std::get<QString>(
            connection.call(u("getDeliveryList"), {posted, randam}, ValueType::String)));
    }
    static QStringList hosts(const QList<DeliveryEntry>& entries) {
        QStringList out;
        for (const DeliveryEntry& e : entries)
            out << e.hostName;
        return out;
    }

    test::TempFolder dir;
    std::unique_ptr<test::ServerProcess> server;
    rpc::RpcConnection connection;
    DateTimeValue posted = 0;
};

TEST_F(DeliveryWire, CountsAndListFollowPollsAndAcksAndSurviveARestart) {
    startServer();
    for (const Pc& pc : {A1, A2, A3, B1})
        poll(pc);
    // Posted a second in the past, as the server's clock says.
    const QString now =
        std::get<QString>(connection.call(u("getDateTime"), {}, ValueType::String)).left(19);
    const QString postedText = datetime::format(datetime::parse(now) - datetime::seconds(1));
    posted = datetime::parse(postedText); // the value the server reads from the text
    post(postedText, "営業", 42);
    for (const Pc& pc : {A1, A2, B1})
        poll(pc);
    EXPECT_TRUE(ack(A2, 42));
    EXPECT_TRUE(ack(A2, 42));  // a repeated ack changes nothing
    EXPECT_FALSE(ack(A2, 43)); // no such message

    const QList<DeliveryEntry> before = list(42);
    EXPECT_EQ(hosts(before), (QStringList{u("PC-A3"), u("PC-A1"), u("PC-A2")}));
    EXPECT_EQ(before[0].delivered, std::nullopt);
    EXPECT_TRUE(before[1].delivered && before[2].delivered);
    EXPECT_EQ(before[1].read, std::nullopt);
    EXPECT_TRUE(before[2].read.has_value());
    EXPECT_EQ(before[2].macAddr, u(A2.mac));
    EXPECT_EQ(before[2].groupName, u("営業"));
    EXPECT_EQ(before[2].ipAddr, u("127.0.0.1"));
    EXPECT_EQ(deliveryCounts(before), (DeliveryCounts{3, 2, 1}));
    EXPECT_EQ(text::readLines(dir.path(u("qelm_pcs_ack.txt"))).size(), 1);

    restart();
    EXPECT_EQ(list(42), before);
    EXPECT_EQ(text::readLines(dir.path(u("qelm_pcs.txt"))).size(), 4);
}

TEST_F(DeliveryWire, CountsOfManyMessagesComeInOneLightCallAndAWatcherIsNoPc) {
    startServer();
    for (const Pc& pc : {A1, A2, B1})
        poll(pc);
    const QString now =
        std::get<QString>(connection.call(u("getDateTime"), {}, ValueType::String)).left(19);
    const QString postedText = datetime::format(datetime::parse(now) - datetime::seconds(1));
    posted = datetime::parse(postedText);
    post(postedText, "営業", 42);
    post(postedText, "総務", 43);
    // The web page waits naming no PC (no MAC address, no host name): it is given the
    // records but is neither registered nor counted.
    const QString watched = std::get<QString>(
        connection.call(u("waitMessage"),
                        {datetime::parse(u("2025/01/01 00:00:00")), QString(), QString(),
                         u("127.0.0.1"), QString(), u("山田"), QString(), 1},
                        ValueType::String));
    EXPECT_EQ(splitLines(watched).size(), 3) << watched.toStdString();
    poll(A1);
    EXPECT_TRUE(ack(A1, 42));

    const QString key42 = postedText + u("\t42");
    const QString key43 = postedText + u("\t43");
    const QString keys = listText({key42, u("not a key"), postedText + u("\t7"), key43});
    const QString counts =
        std::get<QString>(connection.call(u("getDeliveryCounts"), {keys}, ValueType::String));
    EXPECT_EQ(counts, listText({key42 + u("=1/2/1"), u("not a key="), postedText + u("\t7="),
                                key43 + u("=0/1/0")}));
    // The same as the full list says.
    EXPECT_EQ(deliveryCounts(list(42)), (DeliveryCounts{2, 1, 1}));
    EXPECT_FALSE(std::get<QString>(connection.call(u("getActivePcList"), {}, ValueType::String))
                     .contains(u("山田")));

    // An answer stays small: more keys than a page shows at once are refused.
    QStringList many;
    for (int i = 0; i < 201; ++i)
        many << key42;
    const test::HttpReply refused =
        test::postJson(server->port(), "getDeliveryCounts",
                       QJsonDocument(QJsonObject{{u("_parameters"), QJsonArray{listText(many)}}})
                           .toJson(QJsonDocument::Compact));
    EXPECT_EQ(refused.status, 400);
}

TEST_F(DeliveryWire, AnUnknownMessageAnswers500WithAClearText) {
    startServer();
    const test::HttpReply reply =
        test::postJson(server->port(), "getDeliveryList", R"({"_parameters":[46000.5,12]})");
    EXPECT_EQ(reply.status, 500);
    EXPECT_EQ(
        QString::fromUtf8(reply.body),
        u(R"({"error":"no message of 2025/12/09 12:00:00 with randam 12 in the data or backup file"})"));
}

TEST_F(DeliveryWire, TheStartUpBackupDropsUnseenPcsAndTheAcksOfDroppedRecords) {
    // Left by an earlier run: a PC last seen 40 days ago and one seen today; an old record
    // in the backup file (older than its 400 days) and a current one in the data file, each
    // acknowledged.
    const DateTimeValue today = datetime::fromQDateTime(QDateTime::currentDateTime());
    const auto when = [](DateTimeValue t) {
        return QString::number(t, 'g', 17);
    };
    const QString old = datetime::format(today - 500);
    const QString current = datetime::format(today - datetime::seconds(60));
    test::writeBytes(dir.path(u("qelm_pcs.txt")),
                     text::encodeCp932(u("00-OLD\tOLDPC\t10.0.0.1\tu\t\t") + when(today - 50) +
                                       u("\t") + when(today - 40) +
                                       u("\r\n00-NEW\tNEWPC\t10.0.0.2\tu\t\t") + when(today - 50) +
                                       u("\t") + when(today) + u("\r\n")));
    test::writeBytes(
        dir.path(u("qelm_backup.txt")),
        text::encodeCp932(u("■\t\"") + old + u("\"\t1\tx\t\t\t3\t1\tPC\tM\tI\tS\r\n")));
    test::writeBytes(
        dir.path(u("qelm_data.txt")),
        text::encodeCp932(u("■\t\"") + current + u("\"\t1\tx\t\t\t3\t2\tPC\tM\tI\tS\r\n")));
    test::writeBytes(dir.path(u("qelm_pcs_ack.txt")),
                     text::encodeCp932(old + u("\t1\t00-NEW\tNEWPC\tu\t") +
                                       datetime::formatWithMsecs(today - 499) + u("\r\n") +
                                       current + u("\t2\t00-NEW\tNEWPC\tu\t") +
                                       datetime::formatWithMsecs(today) + u("\r\n")));
    startServer();

    const QStringList roster = text::readLines(dir.path(u("qelm_pcs.txt")));
    ASSERT_EQ(roster.size(), 1);
    EXPECT_TRUE(roster[0].startsWith(u("00-NEW\tNEWPC")));
    const QStringList acks = text::readLines(dir.path(u("qelm_pcs_ack.txt")));
    ASSERT_EQ(acks.size(), 1);
    EXPECT_TRUE(acks[0].startsWith(current + u("\t2\t")));
    posted = datetime::parse(current);
    const QList<DeliveryEntry> entries = list(2);
    ASSERT_EQ(entries.size(), 1);
    EXPECT_TRUE(entries[0].read.has_value());
}

} // namespace

// Held waits answered by one post, then `kill -9` at once: no save ran, yet every PC that was
// answered with the message is listed as delivered after the restart.
TEST_F(DeliveryWire, PcsAnsweredRightBeforeAKillAreDeliveredAfterTheRestart) {
    startServer();
    // The held calls name another user than the first ones, so that the register shows when
    // they reached the server.
    const auto waitBody = [](const Pc& pc, const QString& cursor) {
        const QByteArray user = cursor.isEmpty() ? "user" : "holding";
        return QByteArray(R"({"_parameters":[0,")") + pc.group + R"(",")" + pc.mac +
               R"(","127.0.0.1",")" + pc.host + R"(",")" + user + R"(",")" + cursor.toUtf8() +
               R"(",30]})";
    };
    // A first wait gives each PC the first message and its cursor at once.
    const QString first =
        std::get<QString>(connection.call(u("getDateTime"), {}, ValueType::String)).left(19);
    posted = datetime::parse(first);
    post(first, "営業", 1);
    std::vector<QString> cursors;
    const std::vector<Pc> pcs{A1, A2, A3};
    for (const Pc& pc : pcs) {
        const test::HttpReply first =
            test::postJson(server->port(), "waitMessage", waitBody(pc, {}));
        ASSERT_EQ(first.status, 200);
        const QString text = QString::fromUtf8(first.body);
        const qsizetype at = text.indexOf(u("cursor="));
        ASSERT_GE(at, 0);
        cursors.push_back(text.mid(at + 7).section(u'\\', 0, 0));
    }
    std::vector<std::future<test::HttpReply>> held;
    for (std::size_t i = 0; i < pcs.size(); ++i)
        held.push_back(std::async(std::launch::async, [&, i] {
            return test::postJson(server->port(), "waitMessage", waitBody(pcs[i], cursors[i]));
        }));
    // At the server once the register lists them with their user (the first calls listed
    // the PCs already).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::get<QString>(connection.call(u("getActivePcList"), {}, ValueType::String))
               .count(u("sender=holding")) < 3)
        ASSERT_LT(std::chrono::steady_clock::now(), deadline);

    const QString now =
        std::get<QString>(connection.call(u("getDateTime"), {}, ValueType::String)).left(19);
    posted = datetime::parse(now);
    post(now, "営業", 7);
    for (auto& reply : held) {
        const test::HttpReply r = reply.get();
        ASSERT_EQ(r.status, 200);
        ASSERT_TRUE(r.body.contains("\\t7\\t")) << r.body.toStdString();
    }
    server->process().kill();
    ASSERT_TRUE(server->process().waitForFinished(10000));

    connection.close();
    startServer();
    const QList<DeliveryEntry> after = list(7);
    ASSERT_EQ(hosts(after), (QStringList{u("PC-A1"), u("PC-A2"), u("PC-A3")}));
    for (const DeliveryEntry& e : after)
        EXPECT_TRUE(e.delivered.has_value()) << e.hostName.toStdString();
}
