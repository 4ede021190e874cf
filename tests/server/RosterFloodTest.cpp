#include "tests/support/RawConnection.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TestFiles.h"

#include <QJsonArray>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

using namespace qelm;
using test::u;
using namespace std::chrono_literals;

namespace {

QByteArray call(const char* method, const QJsonArray& values, bool close) {
    return test::callRequest(method, values, close);
}

QByteArray poll(const QString& mac, bool close = false) {
    return call("checkMessage", {0.0, u("グループＡ"), mac, u("10.0.0.5"), mac, u("taro")}, close);
}

// The message the tests acknowledge: 2025/12/08 12:00:00 (day count 45999.5), randam 7.
const QString kPosted = QStringLiteral("2025/12/08 12:00:00");

QByteArray ack(const QString& mac, bool close = false) {
    return call("ackMessage", {45999.5, 7, mac, mac, u("taro")}, close);
}

// Sends `count` requests made by `request(i)` down kept-alive connections, a slice on each
// in turn (the answers of a round read before the next is sent, so neither side's buffers
// fill), and counts the answers whose status line begins with `status`.
int pipelined(const std::vector<std::unique_ptr<test::RawConnection>>& connections, int count,
              const std::function<QByteArray(int)>& request, const QByteArray& status) {
    constexpr int kSlice = 250;
    int matched = 0;
    for (int next = 0; next < count;) {
        std::vector<int> sent;
        for (const auto& c : connections) {
            const int n = std::min(kSlice, count - next);
            QByteArray bytes;
            for (int i = 0; i < n; ++i)
                bytes += request(next + i);
            next += n;
            if (n > 0 && !c->send(bytes))
                return matched;
            sent.push_back(n);
        }
        for (std::size_t k = 0; k < connections.size(); ++k) {
            test::RawConnection& c = *connections[k];
            const int n = sent[k];
            if (!c.receivedWithin([n](const QByteArray& r) { return r.count("HTTP/1.1 ") >= n; },
                                  20s))
                return matched;
            matched += int(c.received().count("HTTP/1.1 " + status));
            c.clearReceived();
        }
    }
    return matched;
}

std::vector<std::unique_ptr<test::RawConnection>> connect(quint16 port, const char* from,
                                                          int count) {
    std::vector<std::unique_ptr<test::RawConnection>> out;
    for (int i = 0; i < count; ++i)
        out.push_back(std::make_unique<test::RawConnection>(port, from));
    return out;
}

class RosterFlood : public ::testing::Test {
protected:
    void startServer(const QByteArray& settings = {}) {
        server = std::make_unique<test::ServerProcess>(dir.dir().path(), settings);
        ASSERT_TRUE(server->start()) << server->standardError().toStdString();
    }
    QByteArray activePcs() {
        return test::postJson(server->port(), "getActivePcList", R"({"_parameters":[]})").body;
    }

    test::TempFolder dir;
    std::unique_ptr<test::ServerProcess> server;
};

} // namespace

// One address brings in at most newPcsPerHour new PCs (1,000 by default); the next one is
// answered like any PC but enters neither the register nor the roster, so it cannot
// acknowledge. Another address still brings its own.
TEST_F(RosterFlood, ANewPcBeyondItsAddressesHourIsAnsweredButLeftOut) {
    startServer();
    const auto connections = connect(server->port(), "127.0.0.5", 1);
    EXPECT_EQ(
        pipelined(
            connections, 1001, [](int i) { return poll(u("NEW-") + QString::number(i)); }, "200"),
        1001);
    test::RawConnection other(server->port(), "127.0.0.6");
    ASSERT_TRUE(other.send(poll(u("OTHER"))));
    ASSERT_TRUE(
        other.receivedWithin([](const QByteArray& r) { return r.contains("\r\n\r\n{"); }, 5s));

    const QByteArray active = activePcs();
    EXPECT_TRUE(active.contains("NEW-999=")) << active.size();
    EXPECT_FALSE(active.contains("NEW-1000="));
    EXPECT_TRUE(active.contains("OTHER="));
    // Known to the roster: the acknowledgement is taken (false: there is no such message).
    const test::HttpReply known = test::httpExchange(server->port(), ack(u("NEW-999"), true));
    EXPECT_EQ(known.status, 200) << known.body.toStdString();
    const test::HttpReply left = test::httpExchange(server->port(), ack(u("NEW-1000"), true));
    EXPECT_EQ(left.status, 403) << left.body.toStdString();
    EXPECT_TRUE(left.body.contains("roster")) << left.body.toStdString();
}

// Acknowledgements naming PCs that never polled are refused and keep nothing: neither the
// acknowledgement file nor the roster grows.
TEST_F(RosterFlood, AcknowledgementsFromPcsOutsideTheRosterStoreNothing) {
    startServer("postsPerSecond=0\n");
    test::PostedMessage message;
    message.dateTime = kPosted;
    message.text = u("全員へ");
    message.randam = 7;
    ASSERT_EQ(test::postMessage(server->port(), message).status, 200);
    ASSERT_EQ(test::httpExchange(server->port(), poll(u("REAL"), true)).status, 200);
    const test::HttpReply real = test::httpExchange(server->port(), ack(u("REAL"), true));
    ASSERT_EQ(real.body, R"({"result":[true]})");

    const auto connections = connect(server->port(), "127.0.0.7", 4);
    EXPECT_EQ(
        pipelined(
            connections, 200000, [](int i) { return ack(u("FAKE-") + QString::number(i)); }, "403"),
        200000);
    ASSERT_EQ(server->stop(), 0);
    const QString acks = server->path(u("qelm_pcs_ack.txt"));
    EXPECT_EQ(test::readBytes(acks).count("\r\n"), 1) << test::readBytes(acks).toStdString();
    EXPECT_EQ(test::readBytes(server->path(u("qelm_pcs.txt"))).count("\r\n"), 1);
}
