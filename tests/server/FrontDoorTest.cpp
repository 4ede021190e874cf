/*
 * Runs the server as a real process in a temporary folder and checks its side doors over HTTP: the
 * /healthz check, the /metrics counters, and which settings switch them off. The fixture's start()
 * makes one ServerProcess per test from the fixture's folder and optional settings text, and the
 * tests reach it through its port. The last test makes its own process for each settings case
 * instead. get() and pollBody() build the raw GET and the checkMessage body that the tests share.
 */
#include "platform/datetime/DateTime.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <future>
#include <gtest/gtest.h>

using namespace qelm;
using test::u;

namespace {

// Sends the whole request with Connection: close, so the exchange ends once the reply is in. Host
// is included because an HTTP/1.1 request without it is refused with 400.
test::HttpReply get(quint16 port, const QByteArray& path) {
    return test::httpExchange(
        port, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
}

// Builds the six checkMessage parameters in order: a leading 0, the group, MAC, IP, host name and
// sender. Only the group varies between calls.
QByteArray pollBody(const QString& group) {
    return R"({"_parameters":[0,")" + group.toUtf8() +
           R"(","00-11-22-33-44-55","10.0.0.5","PC01","taro"]})";
}

class FrontDoorTest : public ::testing::Test {
protected:
    void start(const QByteArray& settings = {}) {
        server = std::make_unique<test::ServerProcess>(dir.dir().path(), settings);
        // On failure, the server's standard error is printed to show why the start failed.
        ASSERT_TRUE(server->start()) << server->standardError().data();
    }
    test::TempFolder dir;
    std::unique_ptr<test::ServerProcess> server;
};

} // namespace

TEST_F(FrontDoorTest, AHealthCheckAnswersOkAndLeavesNoLogLine) {
    start();
    // The snapshot is taken after the start, so the start's own lines are already in it; the
    // equality below shows the three checks appended nothing.
    const QByteArray logBefore = test::readBytes(server->logPath());
    for (int i = 0; i < 3; ++i) {
        const test::HttpReply reply = get(server->port(), "/healthz");
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.body, "ok");
    }
    EXPECT_EQ(test::readBytes(server->logPath()), logBefore);
    EXPECT_FALSE(server->standardError().contains("healthz"));
}

TEST_F(FrontDoorTest, WithoutItsDataFileTheServerIsUnhealthyUntilTheStoreHasItAgain) {
    start();
    // A folder in the data file's place: the store can neither read nor make the file, even
    // when the data file's watcher sees it go and has the store look again.
    const QString dataFile = server->path(u("qelm_data.txt"));
    ASSERT_TRUE(QFile::remove(dataFile));
    ASSERT_TRUE(QDir().mkdir(dataFile));
    // 503 while the folder stands where the file should be.
    EXPECT_EQ(get(server->port(), "/healthz").status, 503);
    ASSERT_TRUE(QDir().rmdir(dataFile));
    // A poll makes the store create the file anew.
    ASSERT_EQ(test::postJson(server->port(), "checkMessage", pollBody(u("営業"))).status, 200);
    EXPECT_EQ(get(server->port(), "/healthz").status, 200);
}

TEST_F(FrontDoorTest, MetricsCountWhatTheServiceDid) {
    start();
    const quint16 port = server->port();
    test::PostedMessage message;
    // Dated now, so the message counts as a fresh post.
    message.dateTime = datetime::format(SystemClock::instance().nowValue());
    message.text = u("避難訓練");
    ASSERT_EQ(test::postMessage(port, message).status, 200);
    ASSERT_EQ(test::postJson(port, "checkMessage", pollBody(u("営業"))).status, 200);
    // A group name longer than any the server takes: an error of checkMessage.
    ASSERT_NE(test::postJson(port, "checkMessage", pollBody(QString(300, u'x'))).status, 200);

    // A wait from after the message: held, not answered at once.
    const QByteArray since =
        QByteArray::number(SystemClock::instance().nowValue() + datetime::seconds(60), 'g', 17);
    // Runs on its own thread because waitMessage blocks until the server answers, here after the
    // trailing 2 of its parameters runs out.
    auto wait = std::async(std::launch::async, [port, since] {
        return test::postJson(port, "waitMessage",
                              "{\"_parameters\":[" + since +
                                  R"(,"","00-11-22-33-44-66","10.0.0.6","PC02","hanako","",2]})");
    });
    // The result is kept and checked only after the loop below, so the wait is collected before
    // any assertion can end the test.
    const bool held =
        test::eventually([&] { return test::serverMetric(port, "qelm_held_calls") == 1; });
    EXPECT_EQ(wait.get().status, 200);

    // One post, one answered poll, one refused poll and one wait give a count of 1 each. There are
    // two active PCs because the poll (…-55) and the wait (…-66) use different MACs.
    const struct {
        QByteArray sample;
        double value;
    } cases[] = {
        {"qelm_posts_total", 1},
        {R"(qelm_answers_total{method="registMessage"})", 1},
        {R"(qelm_answers_total{method="checkMessage"})", 1},
        {R"(qelm_errors_total{method="checkMessage"})", 1},
        {R"(qelm_answers_total{method="waitMessage"})", 1},
        {"qelm_active_pcs", 2},
    };
    for (const auto& c : cases)
        EXPECT_EQ(test::serverMetric(port, c.sample), c.value) << c.sample.data();
    EXPECT_TRUE(held) << "the held wait was not counted";
    // value_or(0) turns a missing sample into a failed check instead of an empty optional.
    EXPECT_GE(test::serverMetric(port, "qelm_store_seconds_count").value_or(0), 3);
    // A lower bound showing the sample holds a real epoch time rather than zero.
    EXPECT_GT(test::serverMetric(port, "process_start_time_seconds").value_or(0), 1.7e9);
}

// Only metrics=0 turns /metrics into 404. webPage=0 changes neither answer, and /healthz answers
// 200 in every case.
TEST_F(FrontDoorTest, TheSettingsTurnMetricsOffButNeverTheHealthCheck) {
    const struct {
        const char* settings;
        int health;
        int metrics;
    } cases[] = {
        {"", 200, 200},
        {"metrics=0\n", 200, 404},
        {"webPage=0\n", 200, 200},
        {"metrics=0\nwebPage=0\n", 200, 404},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.settings);
        // Each case gets its own folder, so no case sees another's data or settings.
        test::TempFolder folder;
        test::ServerProcess process(folder.dir().path(), c.settings);
        ASSERT_TRUE(process.start()) << process.standardError().data();
        EXPECT_EQ(get(process.port(), "/healthz").status, c.health);
        EXPECT_EQ(get(process.port(), "/metrics").status, c.metrics);
        // Exit code 0 shows that the process shut down without error after both checks.
        EXPECT_EQ(process.stop(), 0);
    }
}
