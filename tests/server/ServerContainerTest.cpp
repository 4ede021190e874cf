/*
 * Checks that a server container listens on its configured loopback port, can be moved to another
 * port, and keeps serving the old port when the new one is held by another container. It also
 * checks that the container reports itself healthy only while it is serving and has a readable
 * data file. SetUp puts a fresh free port into the fixture's settings before any test builds a
 * container.
 */
#include "server/host/ServerContainer.h"

#include "platform/rpc/client/RpcConnection.h"
#include "tests/server/ServerFixture.h"
#include "tests/support/ServerProcess.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

using namespace qelm;

namespace {

// Opens an RPC connection to the loopback port and takes the result of open() as whether anything
// is listening there.
bool answers(quint16 port) {
    rpc::RpcConnection c;
    c.setHost(QStringLiteral("127.0.0.1"));
    c.setPort(port);
    return c.open();
}

class ServerContainerTest : public ::testing::Test, protected test::ServerFixture {
protected:
    // The settings are copied, given a free port and set back, so a container built from `server`
    // starts on that port.
    void SetUp() override {
        ServerSettings s = server.settings();
        s.sc_port = test::freeLoopbackPort();
        server.setSettings(s);
    }
};

} // namespace

TEST_F(ServerContainerTest, StartsOnTheConfiguredPortAndMovesToAnother) {
    TServerContainer1 container(server);
    container.start();
    const quint16 first = container.port();
    EXPECT_EQ(first, server.settings().sc_port);
    EXPECT_TRUE(answers(first));

    const quint16 second = test::freeLoopbackPort();
    container.restart(second);
    EXPECT_EQ(container.port(), second);
    EXPECT_TRUE(answers(second));
    // The first port must stop answering once restart has moved the service.
    EXPECT_FALSE(answers(first));
}

TEST_F(ServerContainerTest, APortHeldElsewhereFailsAndTheOldServiceGoesOn) {
    TServerContainer1 container(server);
    container.start();
    const quint16 mine = container.port();

    ServerFixture other;
    TServerContainer1 holder(other.server);
    // The second fixture's container takes a free port through restart, so it holds a port that
    // `container` then asks for.
    holder.restart(test::freeLoopbackPort());

    try {
        container.restart(holder.port());
        FAIL() << "no error";
    } catch (const rpc::RpcError& e) {
        EXPECT_TRUE(e.message().contains(QString::number(holder.port()))) << e.what();
    }
    EXPECT_TRUE(container.isActive());
    EXPECT_EQ(container.port(), mine);
    EXPECT_TRUE(answers(mine));
}

TEST_F(ServerContainerTest, HealthyWhileServingWithAReadableDataFileAndNotOnceStopping) {
    TServerContainer1 container(server);
    test::writeBytes(dataFile(), {});
    container.start();
    EXPECT_TRUE(container.healthy());
    container.stop();
    EXPECT_FALSE(container.healthy()) << "a stop is told before the port closes";
    container.start();
    EXPECT_TRUE(container.healthy());
    // Removing the file and then putting a folder in its place shows that health needs a readable
    // file, not just an existing path.
    ASSERT_TRUE(QFile::remove(dataFile()));
    EXPECT_FALSE(container.healthy());
    ASSERT_TRUE(QDir().mkdir(dataFile())); // a folder in its place
    EXPECT_FALSE(container.healthy());
}
