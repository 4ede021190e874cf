#include "platform/datetime/DateTime.h"
#include "tests/client/ClientProcess.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

using namespace qelm;
using test::u;

namespace {

// Posts a message of all groups at the server's time now, from `sender` (the end of its
// alert's caption).
void post(quint16 port, const QString& sender, int randam) {
    test::PostedMessage message;
    message.dateTime = datetime::format(SystemClock::instance().nowValue());
    message.text = u("避難訓練");
    message.sender = sender;
    message.randam = randam;
    const test::HttpReply reply = test::postMessage(port, message);
    ASSERT_EQ(reply.status, 200) << reply.body.data();
}

} // namespace

TEST(ClientOfTwoServers, KeepsAlertingFromTheSecondWhenTheFirstIsKilled) {
    test::TempFolder folderA, folderB;
    test::ServerProcess a(folderA.dir().path()), b(folderB.dir().path());
    ASSERT_TRUE(a.start()) << a.standardError().data();
    ASSERT_TRUE(b.start()) << b.standardError().data();
    test::ClientProcess client(test::ClientProcess::Settings{
        .user = "[qelmClient]\nHostName=127.0.0.1:" + QByteArray::number(a.port()) +
                ",127.0.0.1:" + QByteArray::number(b.port()) + "\n"});
    ASSERT_TRUE(client.start());
    // The first server named is the one called while it answers.
    ASSERT_TRUE(client.waitFor([&] { return test::serverListsAnActivePc(a.port()); }))
        << client.process().readAllStandardError().data();
    EXPECT_FALSE(test::serverListsAnActivePc(b.port()));

    post(a.port(), u("一号機"), 1);
    ASSERT_TRUE(client.waitFor([&] { return client.alertsFrom(u("一号機")) == 1; }))
        << client.alerts().join(QLatin1Char('\n')).toStdString();

    a.process().kill();
    ASSERT_TRUE(a.process().waitForFinished(5000));
    // The client's wait fails, and its next one goes to the other server.
    ASSERT_TRUE(client.waitFor([&] { return test::serverListsAnActivePc(b.port()); }))
        << client.process().readAllStandardError().data();
    post(b.port(), u("二号機"), 2);
    ASSERT_TRUE(client.waitFor([&] { return client.alertsFrom(u("二号機")) == 1; }))
        << client.alerts().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(client.alertsFrom(u("一号機")), 1) << "nothing is shown twice";
}
