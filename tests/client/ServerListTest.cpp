#include "client/core/ServerList.h"

#include "client/core/RemoteCalls.h"
#include "client/core/ServerConnection.h"
#include "platform/datetime/DateTime.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

using namespace qelm;
using test::u;

TEST(ServerList, TheHostNameSettingNamesOneServerOrSeveralWithTheirPorts) {
    using List = QList<ServerAddress>;
    const struct {
        const char* hostNames;
        qint32 port;
        List servers;
    } cases[] = {
        {"localhost", 8070, {{u("localhost"), 8070}}},
        {"qelm1,qelm2", 8071, {{u("qelm1"), 8071}, {u("qelm2"), 8071}}},
        {" qelm1 , qelm2:8075 ,", 8070, {{u("qelm1"), 8070}, {u("qelm2"), 8075}}},
        {"10.0.0.1:8072,10.0.0.2", 8070, {{u("10.0.0.1"), 8072}, {u("10.0.0.2"), 8070}}},
        {"[fe80::1]:8073,[::1]", 8070, {{u("fe80::1"), 8073}, {u("::1"), 8070}}},
        {"::1", 8070, {{u("::1"), 8070}}},
        // A mistyped port is kept unusable, never replaced by the Port setting.
        {"qelm1:80x,qelm2:", 8070, {{u("qelm1"), 0}, {u("qelm2"), 0}}},
        {"", 8070, {}},
        {" , ", 8070, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(serverList(u(c.hostNames), c.port), c.servers) << c.hostNames;
}

TEST(ServerList, AServerIsNamedAsHostAndPort) {
    EXPECT_EQ((ServerAddress{u("qelm1"), 8070}).text(), u("qelm1:8070"));
    EXPECT_EQ((ServerAddress{u("fe80::1"), 8071}).text(), u("[fe80::1]:8071"));
}

namespace {

// Two real servers and a client connection that names both, the first by a port that
// nothing listens on unless `firstUp`.
class ServerRotationTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(a.start()) << a.standardError().data();
        ASSERT_TRUE(b.start()) << b.standardError().data();
        connection.setHostName(u("127.0.0.1:%1,127.0.0.1:%2").arg(a.port()).arg(b.port()));
    }
    QString nameOf(test::ServerProcess& server) { return u("127.0.0.1:%1").arg(server.port()); }

    test::TempFolder folderA, folderB;
    test::ServerProcess a{folderA.dir().path()}, b{folderB.dir().path()};
    ServerConnection connection;
};

} // namespace

TEST_F(ServerRotationTest, OpeningStaysWithTheFirstServerThatAnswers) {
    ASSERT_TRUE(connection.open());
    EXPECT_EQ(connection.serverInUse(), nameOf(a));
    EXPECT_EQ(connection.shownServer(), nameOf(a));
    connection.close();
    ASSERT_TRUE(connection.open());
    EXPECT_EQ(connection.serverInUse(), nameOf(a)) << "a reopening keeps its server";
}

TEST_F(ServerRotationTest, AServerThatIsGoneIsPassedOverAndTheNextOneKept) {
    ASSERT_TRUE(connection.open());
    EXPECT_EQ(a.stop(), 0);
    // The call on the open connection gets no answer: the next opening begins at b.
    connection.moveOn();
    EXPECT_EQ(connection.serverInUse(), QString());
    ASSERT_TRUE(connection.open());
    EXPECT_EQ(connection.serverInUse(), nameOf(b));
    // b goes too: nothing answers, and a later opening tries every server again.
    EXPECT_EQ(b.stop(), 0);
    connection.moveOn();
    EXPECT_FALSE(connection.open());
    ASSERT_TRUE(b.start());
    ASSERT_TRUE(connection.open());
    EXPECT_EQ(connection.serverInUse(), nameOf(b));
}

TEST_F(ServerRotationTest, AnEntryWithAnUnusablePortIsSkippedWithoutTraffic) {
    connection.setHostName(u("127.0.0.1:0,127.0.0.1:70000,127.0.0.1:%1").arg(b.port()));
    ASSERT_TRUE(connection.open());
    EXPECT_EQ(connection.serverInUse(), nameOf(b));
}

TEST_F(ServerRotationTest, AnAcknowledgementGoesToTheNextServerAtOnceAPostOnlyWhenTriedAgain) {
    RemoteCalls calls(connection);
    const QString now = datetime::format(SystemClock::instance().nowValue());
    const QStringList post{u("dateTime=") + now, u("dataType=1"), u("messageText=本文"),
                           u("groupName="),      u("level=3"),    u("randam=7"),
                           u("senderName=山田")};
    const PcIdentity pc{u("PC01"), u("10.0.0.5"), u("00-1A-2B-3C-4D-5E")};
    // The PC is known to both servers (only known PCs acknowledge).
    for (test::ServerProcess* server : {&a, &b})
        ASSERT_EQ(
            test::postJson(server->port(), "checkMessage",
                           R"({"_parameters":[0,"","00-1A-2B-3C-4D-5E","10.0.0.5","PC01","山田"]})")
                .status,
            200);
    ASSERT_TRUE(calls.registMessage(post));
    EXPECT_EQ(connection.serverInUse(), nameOf(a));
    const MessageKey key{*datetime::tryParse(now), 7};
    EXPECT_EQ(calls.ackMessage(key, pc, u("山田")), true);

    EXPECT_EQ(a.stop(), 0);
    // Repeating an acknowledgement changes nothing: it is sent to b at once (which knows no
    // such message).
    EXPECT_EQ(calls.ackMessage(key, pc, u("山田")), false);
    EXPECT_EQ(connection.serverInUse(), nameOf(b));

    ASSERT_TRUE(a.start());
    connection.moveOn(); // back to a
    ASSERT_TRUE(connection.open());
    ASSERT_EQ(a.stop(), 0);
    // A post that got no answer may have been stored: it fails, and only the next goes to b.
    EXPECT_FALSE(calls.registMessage(post));
    EXPECT_TRUE(test::readBytes(folderB.path(u("qelm_data.txt"))).isEmpty());
    EXPECT_TRUE(calls.registMessage(post));
    EXPECT_EQ(connection.serverInUse(), nameOf(b));
}

TEST_F(ServerRotationTest, ACallCancelledHereKeepsItsServer) {
    RemoteCalls calls(connection);
    ASSERT_TRUE(connection.open());
    connection.cancel();
    EXPECT_FALSE(calls.serverTime());
    connection.resume();
    EXPECT_EQ(connection.serverInUse(), nameOf(a));
    EXPECT_TRUE(calls.serverTime());
}

TEST(ServerConnectionOfOneServer, NamesNoServerForTheToolTip) {
    test::TempFolder folder;
    test::ServerProcess server(folder.dir().path());
    ASSERT_TRUE(server.start());
    ServerConnection connection;
    connection.setHostName(u("127.0.0.1"));
    connection.setPort(server.port());
    ASSERT_TRUE(connection.open());
    EXPECT_EQ(connection.serverInUse(), u("127.0.0.1:%1").arg(server.port()));
    EXPECT_EQ(connection.shownServer(), QString());
}
