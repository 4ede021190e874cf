#include "tests/support/RawConnection.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TestFiles.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>
#include <memory>
#include <sys/resource.h>
#include <vector>

using namespace qelm;
using test::u;
using namespace std::chrono_literals;

namespace {

using Connections = std::vector<std::unique_ptr<test::RawConnection>>;

QByteArray post(const char* method, const QJsonArray& values, bool close = true) {
    return test::callRequest(method, values, close);
}

QByteArray pollRequest(const QString& mac) {
    return post("checkMessage", {0.0, u("グループＡ"), mac, u("10.0.0.5"), u("PC"), u("taro")});
}

QByteArray waitRequest(const QString& mac, int seconds) {
    return post("waitMessage",
                {0.0, u("グループＡ"), mac, u("10.0.0.5"), u("PC"), u("taro"), u(""), seconds},
                false);
}

// Opens `count` connections from `from`, then sends `request(i)` on each: the server has
// them all open before the first request.
Connections sendAll(quint16 port, const char* from, int count,
                    const std::function<QByteArray(int)>& request) {
    Connections out;
    for (int i = 0; i < count; ++i)
        out.push_back(std::make_unique<test::RawConnection>(port, from));
    for (int i = 0; i < count; ++i)
        out[std::size_t(i)]->send(request(i));
    return out;
}

// A real headless server in a temporary folder, with extra settings and, when given, a
// limit on its open files (as `prlimit --nofile`).
class FairShares : public ::testing::Test {
protected:
    // The test holds thousands of sockets itself.
    static void SetUpTestSuite() {
        rlimit files{};
        if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
            files.rlim_cur = files.rlim_max;
            ::setrlimit(RLIMIT_NOFILE, &files);
        }
    }
    void SetUp() override {
        rlimit files{};
        if (::getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur < 4096)
            GTEST_SKIP() << "fewer than 4096 open files allowed";
    }

    void startServer(const QByteArray& settings = {}, rlim_t files = 0) {
        server = std::make_unique<test::ServerProcess>(dir.dir().path(), settings);
        if (files != 0)
            server->process().setChildProcessModifier([files] {
                const rlimit limit{files, files};
                ::setrlimit(RLIMIT_NOFILE, &limit);
            });
        ASSERT_TRUE(server->start()) << server->standardError().toStdString();
    }

    test::TempFolder dir;
    std::unique_ptr<test::ServerProcess> server;
};

} // namespace

TEST_F(FairShares, ABurstOf3000PollsFromOneAddressIsAnsweredInFull) {
    startServer();
    const Connections polls = sendAll(server->port(), "127.0.0.4", 3000, [](int i) {
        return pollRequest(u("P-") + QString::number(i));
    });
    int answered = 0;
    for (const auto& poll : polls) {
        poll->endedWithin(20s);
        answered += poll->received().startsWith("HTTP/1.1 200") ? 1 : 0;
    }
    EXPECT_EQ(answered, 3000);
}

// One host holds every wait it can on a server short of descriptors: the connections kept
// for requests that are not held still serve another host at once.
TEST_F(FairShares, WaitsFromOneHostLeaveRoomForThePollsAndPostsOfOthers) {
    startServer({}, 2048);
    const Connections waits = sendAll(server->port(), "127.0.0.2", 3000, [](int i) {
        return waitRequest(u("W-") + QString::number(i), 60);
    });

    QElapsedTimer timer;
    timer.start();
    test::RawConnection poll(server->port(), "127.0.0.3");
    ASSERT_TRUE(poll.send(pollRequest(u("OTHER-1"))));
    EXPECT_TRUE(poll.endedWithin(2s));
    EXPECT_TRUE(poll.received().startsWith("HTTP/1.1 200")) << poll.received().toStdString();
    EXPECT_LT(timer.elapsed(), 2000);

    timer.restart();
    test::RawConnection wait(server->port(), "127.0.0.3");
    ASSERT_TRUE(wait.send(waitRequest(u("OTHER-2"), 30)));
    EXPECT_FALSE(wait.endedWithin(100ms));
    test::PostedMessage message;
    message.dateTime = QStringLiteral("2025/12/08 12:00:00");
    message.text = u("全員へ");
    message.group = u("グループＡ");
    EXPECT_EQ(test::postMessage(server->port(), message).status, 200);
    const QDeadlineTimer given(2000);
    while (!wait.received().contains(u("全員へ").toUtf8()) && !given.hasExpired())
        wait.endedWithin(20ms);
    EXPECT_TRUE(wait.received().contains(u("全員へ").toUtf8())) << wait.received().toStdString();
    EXPECT_LT(timer.elapsed(), 2000);

    // The host's connections beyond its share were closed at once: said once, not each time.
    server->stop();
    EXPECT_EQ(server->standardError().count("a connection closed at once"), 1);
}

// An address over its share of held waits gets its oldest answered at once, with nothing new
// at its own place, so its PC calls again; other addresses keep theirs.
TEST_F(FairShares, TheOldestWaitOfAnAddressOverItsShareIsAnsweredAtOnce) {
    startServer("maxWaitsPerAddress=2\n");
    test::RawConnection other(server->port(), "127.0.0.3");
    ASSERT_TRUE(other.send(waitRequest(u("O"), 30)));
    // One after the other, so that which is the oldest does not depend on which of the
    // server's threads reads its request first.
    Connections waits;
    for (int i = 0; i < 2; ++i) {
        waits.push_back(std::make_unique<test::RawConnection>(server->port(), "127.0.0.2"));
        ASSERT_TRUE(waits.back()->send(waitRequest(u("W-") + QString::number(i), 30)));
        EXPECT_FALSE(waits.back()->endedWithin(200ms));
    }
    test::RawConnection third(server->port(), "127.0.0.2");
    ASSERT_TRUE(third.send(waitRequest(u("W-2"), 30)));
    const QDeadlineTimer given(5000);
    while (!waits.front()->received().contains("\r\n\r\n") && !given.hasExpired())
        waits.front()->endedWithin(20ms);
    const QByteArray& answer = waits.front()->received();
    EXPECT_TRUE(answer.startsWith("HTTP/1.1 200")) << answer.toStdString();
    EXPECT_TRUE(answer.contains(R"({"result":["cursor=\r\n"]})")) << answer.toStdString();
    EXPECT_FALSE(waits.back()->endedWithin(0ms));
    EXPECT_FALSE(third.endedWithin(0ms));
    EXPECT_TRUE(other.received().isEmpty());
}

// A wait whose client went away is let go at once, and its place comes free: with three
// places, the first wait of the address is still held after two more came and went and a
// fourth came.
TEST_F(FairShares, WaitsWhoseClientsAreGoneAreDroppedAndTheirPlacesFreed) {
    startServer("maxWaitsPerAddress=3\n");
    test::RawConnection first(server->port(), "127.0.0.2");
    ASSERT_TRUE(first.send(waitRequest(u("A"), 60)));
    EXPECT_FALSE(first.endedWithin(200ms));
    const Connections gone = sendAll(server->port(), "127.0.0.2", 2, [](int i) {
        return waitRequest(u("G-") + QString::number(i), 60);
    });
    for (const auto& held : gone) {
        EXPECT_FALSE(held->endedWithin(200ms));
        held->finishSending();
    }
    // Held for a minute otherwise.
    for (const auto& held : gone)
        EXPECT_TRUE(held->endedWithin(3s));
    test::RawConnection fourth(server->port(), "127.0.0.2");
    ASSERT_TRUE(fourth.send(waitRequest(u("B"), 60)));
    EXPECT_FALSE(fourth.endedWithin(300ms));
    EXPECT_FALSE(first.endedWithin(0ms));
    EXPECT_TRUE(first.received().isEmpty()) << first.received().toStdString();
}

TEST_F(FairShares, ANulInAnyTextParameterIs400) {
    startServer();
    const QString nul = u("PC") + QChar(u'\0') + u("01");
    for (const QByteArray& request :
         {post("checkMessage", {0.0, u("グループＡ"), u("00-11"), u("10.0.0.5"), nul, u("taro")}),
          post("pcCheck", {nul, u("00-11"), u("10.0.0.5")}),
          post("waitMessage",
               {0.0, u("グループＡ"), u("00-11"), u("10.0.0.5"), u("PC"), nul, u(""), 1})}) {
        const test::HttpReply reply = test::httpExchange(server->port(), request);
        EXPECT_EQ(reply.status, 400) << request.toStdString();
        EXPECT_TRUE(reply.body.contains("NUL")) << reply.body.toStdString();
    }
}
