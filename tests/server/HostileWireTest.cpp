/*
 * Sends the server malformed, oversized, forged and abusive requests over real sockets. Each test
 * checks the exact status and error text of the reply, and that nothing refused is stored or
 * logged. It also checks that other clients are still served. The fixture starts a headless server
 * with optional settings lines. Its helpers build {"_parameters": […]} bodies, read a reply's
 * error field, cut log lines down to their message field and fetch the active-PC list. Some tests
 * use RawConnection to keep a request unfinished or held open and watch when the server closes it.
 */
#include "common/RecordCodec.h"
#include "platform/text/TextFile.h"
#include "tests/support/RawConnection.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TestFiles.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

using namespace qelm;
using test::u;
using namespace std::chrono_literals;

namespace {

// Compact JSON of {"_parameters": values}, the body every method call here takes.
QByteArray parameters(const QJsonArray& values) {
    return QJsonDocument(QJsonObject{{QStringLiteral("_parameters"), values}})
        .toJson(QJsonDocument::Compact);
}

// The "error" string of a JSON reply. It is empty when the body is not a JSON object or has no
// error field, which the cases expecting 200 rely on.
QByteArray errorOf(const test::HttpReply& reply) {
    return QJsonDocument::fromJson(reply.body)
        .object()
        .value(QStringLiteral("error"))
        .toString()
        .toUtf8();
}

// A complete GET that needs no body, used to see whether a connection is still being served.
const QByteArray kGetDateTime = "GET /datasnap/rest/TServerMethods1/getDateTime HTTP/1.1\r\n"
                                "Host: 127.0.0.1\r\nConnection: close\r\n\r\n";

// A whole raw waitMessage request, for RawConnection, which sends bytes as given. Content-Length
// is the byte size of the UTF-8 body, where each full-width character counts three bytes. The last
// parameter is how many seconds the server holds the call.
QByteArray waitRequest(const QString& mac, int seconds) {
    const QByteArray body =
        parameters({0.0, u("グループＡ"), mac, u("10.0.0.5"), u("PC"), u("taro"), u(""), seconds});
    return "POST /datasnap/rest/TServerMethods1/waitMessage HTTP/1.1\r\nHost: 127.0.0.1\r\n"
           "Content-Type: application/json\r\nContent-Length: " +
           QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

// A real headless server in a temporary folder, with extra settings.
class HostileWire : public ::testing::Test {
protected:
    void startServer(const QByteArray& settings = {}) {
        server = std::make_unique<test::ServerProcess>(dir.dir().path(), settings);
        ASSERT_TRUE(server->start()) << server->standardError().toStdString();
    }
    QStringList logLines() { return text::readLines(server->logPath()); }
    // section(\t, 4) keeps everything from the fifth tab field to the end, so the message field is
    // returned whole.
    QStringList logMessages() {
        QStringList out;
        for (const QString& line : logLines())
            out << line.section(u'\t', 4);
        return out;
    }
    test::HttpReply poll(const QString& mac) {
        return test::postJson(
            server->port(), "checkMessage",
            parameters({0.0, u("グループＡ"), mac, u("10.0.0.5"), u("PC01"), u("taro")}));
    }
    // The list comes back as one string in the first element of "result". Tests search it for
    // "macAddr=<mac>" and count its blank-line separators.
    QString activePcList() {
        const test::HttpReply reply = test::httpExchange(
            server->port(), "GET /datasnap/rest/TServerMethods1/getActivePcList HTTP/1.1\r\n"
                            "Host: 127.0.0.1\r\nConnection: close\r\n\r\n");
        return QJsonDocument::fromJson(reply.body).object()[u("result")].toArray()[0].toString();
    }

    test::TempFolder dir;
    std::unique_ptr<test::ServerProcess> server;
};

} // namespace

TEST_F(HostileWire, ATextParameterOver255CharactersIs400NamingItAndNothingIsStoredOrLogged) {
    startServer();
    struct Method {
        QByteArray name;
        QJsonArray params;
        std::vector<const char*> names; // of the text parameters, by position; "" otherwise
    };
    const Method methods[] = {
        {"checkMessage",
         {0.0, u("グループＡ"), u("00-11"), u("10.0.0.5"), u("PC01"), u("taro")},
         {"", "groupName", "macAddr", "ipAddr", "hostName", "sender"}},
        {"waitMessage",
         {0.0, u("グループＡ"), u("00-11"), u("10.0.0.5"), u("PC01"), u("taro"), u(""), 1},
         {"", "groupName", "macAddr", "ipAddr", "hostName", "sender", "cursor", ""}},
        {"pcCheck", {u("PC01"), u("00-11"), u("10.0.0.5")}, {"pcName", "macAddr", "ipAddr"}},
        {"ackMessage",
         {45999.5, 1, u("00-11"), u("PC01"), u("taro")},
         {"", "", "macAddr", "hostName", "sender"}},
    };
    // 256 characters, one past the limit.
    const QString tooLong(256, u'x');
    // Each named text parameter is replaced by the long string in turn while the others keep valid
    // values, so every refusal can be traced to one parameter. Positions named "" (the number
    // parameters and the wait's trailing count) are skipped.
    for (const Method& m : methods) {
        for (qsizetype i = 0; i < m.params.size(); ++i) {
            const char* name = m.names[std::size_t(i)];
            if (*name == '\0')
                continue;
            QJsonArray params = m.params;
            params[i] = tooLong;
            const test::HttpReply reply =
                test::postJson(server->port(), m.name, parameters(params));
            EXPECT_EQ(reply.status, 400) << m.name.constData() << " " << name;
            EXPECT_EQ(errorOf(reply), QByteArray(name) + " is longer than 255 characters")
                << reply.body.toStdString();
        }
    }
    // The same limit holds for fields inside registMessage's request text, even at 100000
    // characters.
    for (const char* field : {"pcName", "keyword", "groupName", "senderName", "macAddr"}) {
        const QString request = u("dateTime=2026/12/12 09:30:00\r\nmessageText=x\r\n") + u(field) +
                                u("=") + QString(100000, u'y') + u("\r\n");
        const test::HttpReply reply =
            test::postJson(server->port(), "registMessage", parameters({request}));
        EXPECT_EQ(reply.status, 400) << field;
        EXPECT_EQ(errorOf(reply), QByteArray(field) + " is longer than 255 characters");
    }
    // 255 characters are taken.
    EXPECT_EQ(test::postJson(server->port(), "pcCheck",
                             parameters({QString(255, u'p'), u("00-11"), u("10.0.0.5")}))
                  .status,
              200);
    // The data file is either missing or empty: no refused call stored anything.
    EXPECT_FALSE(text::exists(server->path(u("qelm_data.txt"))) &&
                 !text::readLines(server->path(u("qelm_data.txt"))).isEmpty());
    // Only the start, the backup and the one accepted 255-character pcCheck are logged. None of
    // the refused calls left a line.
    EXPECT_EQ(logMessages(),
              (QStringList{u("<QelmServer start>"), u("Backup"), u("PcCheck result:3")}));
}

TEST_F(HostileWire, RegistMessageTakesOnlyTheZeroPaddedValidDateTime) {
    startServer();
    struct Case {
        const char* dateTime;
        int status;
    };
    // Each refused case breaks one rule: an unpadded hour or month, an impossible date (30
    // February), hour 24, minute 60, a fractional part, a leading space, an empty value, or year
    // 0000.
    const Case cases[] = {
        {"2026/12/12 09:30:00", 200},
        {"2026/12/12 9:30:00", 400},
        {"2026/2/12 09:30:00", 400},
        {"2026/02/30 09:30:00", 400},
        {"2026/12/12 24:00:00", 400},
        {"2026/12/12 09:60:00", 400},
        {"2026/12/12 09:30:00.000", 400},
        {" 2026/12/12 09:30:00", 400},
        {"", 400},
        {"0000/12/12 09:30:00", 400},
    };
    for (const Case& c : cases) {
        test::PostedMessage message;
        message.dateTime = u(c.dateTime);
        message.text = u("会議");
        const test::HttpReply reply = test::postMessage(server->port(), message);
        EXPECT_EQ(reply.status, c.status) << c.dateTime << " " << reply.body.toStdString();
        if (c.status == 400) {
            EXPECT_TRUE(errorOf(reply).startsWith("dateTime must be")) << reply.body.toStdString();
        }
    }
    // Only the first case was stored, with its dateTime field unchanged.
    const QStringList records = text::readLines(server->path(u("qelm_data.txt")));
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(csvValue(records[0], field::DateTime), u("2026/12/12 09:30:00"));
}

TEST_F(HostileWire, NoParameterCanForgeALogLine) {
    startServer();
    // CR LF, tabs and a fake end line, so that if written raw this parameter would add log lines
    // and fields of its own.
    const QString forged = u("PC\r\n2026/12/12 09:00:00\tX\t1\t2\t<QelmServer end>");
    ASSERT_EQ(test::postJson(server->port(), "pcCheck",
                             parameters({forged, u("00\t11"), u("10.0.0.5\r\n")}))
                  .status,
              200);
    ASSERT_EQ(test::postJson(server->port(), "checkMessage",
                             parameters({0.0, u(""), u("00-11\n"), u("1\t2"), forged,
                                         u("taro\r\n<QelmServer end>")}))
                  .status,
              200);
    const QStringList lines = logLines();
    // Start, backup, the pcCheck result and the poll's connection line. Each has exactly four
    // tabs, so the parameters' own tabs did not reach the log.
    ASSERT_EQ(lines.size(), 4);
    for (const QString& line : lines)
        EXPECT_EQ(line.count(u'\t'), 4) << line.toStdString();
    // The fake end line survives only inside another message. For example, "taro\r\n<QelmServer
    // end>" is logged as "taro\f<QelmServer end> Connection Start", with the CR LF pair turned
    // into one form feed.
    EXPECT_FALSE(logMessages().contains(u("<QelmServer end>")));
    // The message field keeps its line breaks as form feeds, as every message does.
    EXPECT_EQ(logMessages().last(), u("taro\f<QelmServer end> Connection Start"));
}

TEST_F(HostileWire, RequestHeadsThatCannotBeTrustedAre400) {
    startServer();
    struct Case {
        const char* name;
        QByteArray request;
        int status;
        QByteArray error;
    };
    const QByteArray path = "/datasnap/rest/TServerMethods1/";
    // HTTP/1.0 without Host is the one accepted case, and its reply has no error field. The two
    // Content-Length values, 5 and 40, disagree.
    const Case cases[] = {
        {"escaped NUL in the path",
         "GET " + path + "getDateTime%00.html HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n",
         400, "the request path holds a NUL character"},
        {"HTTP/1.1 without Host",
         "GET " + path + "getDateTime HTTP/1.1\r\nConnection: close\r\n\r\n", 400,
         "an HTTP/1.1 request must have a Host header"},
        {"HTTP/1.0 without Host", "GET " + path + "getDateTime HTTP/1.0\r\n\r\n", 200, ""},
        {"two Content-Length values",
         "POST " + path +
             "pcCheck HTTP/1.1\r\nHost: a\r\nConnection: close\r\nContent-Length: 5\r\n"
             "Content-Length: 40\r\n\r\n{\"_parameters\":[\"PC\",\"M\",\"I\"]}",
         400, "the request has conflicting Content-Length headers"},
    };
    for (const Case& c : cases) {
        const test::HttpReply reply = test::httpExchange(server->port(), c.request);
        EXPECT_EQ(reply.status, c.status) << c.name;
        EXPECT_EQ(errorOf(reply), c.error) << c.name;
    }
    // The pcCheck with conflicting lengths was never run, so it logged no result.
    EXPECT_FALSE(logMessages().contains(u("PcCheck result:0")));
}

// The memory of a connection bounds its request headers: a browser's, with a few KiB of
// cookies from other sites on the same host, fits; a head far beyond it is refused and
// costs the server nothing more.
TEST_F(HostileWire, HeadersWithAFewKiBOfCookiesAreServedFarLargerOnesAre431) {
    startServer();
    // A realistic head with a single cookie of the given size: 4000 bytes is served, and 64 KiB is
    // refused with 431.
    const auto withCookie = [](int bytes) {
        return "GET /datasnap/rest/TServerMethods1/getDateTime HTTP/1.1\r\nHost: 127.0.0.1\r\n"
               "User-Agent: Mozilla/5.0 (X11; Linux x86_64)\r\nCookie: session=" +
               QByteArray(bytes, 'c') + "\r\nConnection: close\r\n\r\n";
    };
    EXPECT_EQ(test::httpExchange(server->port(), withCookie(4000)).status, 200);
    EXPECT_EQ(test::httpExchange(server->port(), withCookie(64 * 1024)).status, 431);

    // A browser's whole head, its cookies many and small (each costs the library more than
    // its bytes): about 3.3 KiB.
    QByteArray cookies;
    // Forty cookies "cN=" plus 56 v's joined by "; " come to 10×59 + 30×60 + 39×2 = 2468 bytes of
    // cookies.
    for (int i = 0; i < 40; ++i)
        cookies += (i == 0 ? "" : "; ") + QByteArray("c") + QByteArray::number(i) + '=' +
                   QByteArray(56, 'v');
    const QByteArray browser =
        "GET /datasnap/rest/TServerMethods1/getDateTime HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n"
        "User-Agent: Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like "
        "Gecko) Chrome/120.0.0.0 Safari/537.36\r\n"
        "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,image/avif,image/webp,"
        "image/apng,*/*;q=0.8,application/signed-exchange;v=b3;q=0.7\r\n"
        "Accept-Encoding: gzip, deflate, br\r\nAccept-Language: ja,en-US;q=0.9,en;q=0.8\r\n"
        "Cache-Control: max-age=0\r\nUpgrade-Insecure-Requests: 1\r\nSec-Fetch-Dest: "
        "document\r\nSec-Fetch-Mode: navigate\r\nSec-Fetch-Site: none\r\nSec-Fetch-User: ?1\r\n"
        "sec-ch-ua: \"Chromium\";v=\"120\", \"Google Chrome\";v=\"120\"\r\n"
        "sec-ch-ua-mobile: ?0\r\nsec-ch-ua-platform: \"Windows\"\r\nCookie: " +
        cookies + "\r\nConnection: close\r\n\r\n";
    EXPECT_EQ(test::httpExchange(server->port(), browser).status, 200) << browser.size();
    // A plain request after the oversized ones is still answered.
    EXPECT_EQ(test::httpExchange(server->port(), kGetDateTime).status, 200);
}

TEST_F(HostileWire, PostsDeletionsAndAcknowledgementsAreRateLimitedPerAddressPollsAreNot) {
    // An allowance of three calls at once, refilled at one per second.
    startServer("postsPerSecond=1\npostBurst=3\n");
    // The acknowledging PC is one the server knows.
    ASSERT_EQ(poll(u("00-11")).status, 200);
    QElapsedTimer elapsed;
    elapsed.start();
    int taken = 0;
    int refused = 0;
    // Five acks and then five deletions, all from the same address, draw on one shared allowance.
    for (const QByteArray& method : {QByteArray("ackMessage"), QByteArray("deleteMessage")}) {
        const QJsonArray params = method == "ackMessage"
                                      ? QJsonArray{45999.5, 1, u("00-11"), u("PC01"), u("taro")}
                                      : QJsonArray{45999.5, 1};
        for (int i = 0; i < 5; ++i) {
            const test::HttpReply reply =
                test::postJson(server->port(), method, parameters(params));
            if (reply.status == 429) {
                ++refused;
                EXPECT_EQ(errorOf(reply),
                          "too many calls from this address: try again in a moment");
            } else {
                EXPECT_EQ(reply.status, 200) << reply.body.toStdString();
                ++taken;
            }
        }
    }
    // Three at once, then one a second.
    EXPECT_GE(taken, 3);
    // The bound allows the burst of three, one refill per whole second elapsed, and one more for a
    // refill arriving while the seconds are rounded down.
    EXPECT_LE(taken, 3 + 1 + int(elapsed.elapsed() / 1000));
    EXPECT_GT(refused, 0);
    test::PostedMessage message;
    message.dateTime = u("2026/12/12 09:30:00");
    // registMessage draws on the same spent allowance, so it is refused too.
    EXPECT_EQ(test::postMessage(server->port(), message).status, 429);
    // Thirty polls in a row are all answered, so polls are not counted against the limit.
    for (int i = 0; i < 30; ++i)
        ASSERT_EQ(poll(u("00-11")).status, 200) << i;
}

TEST_F(HostileWire, ARequestNotWholeByItsDeadlineIsCutButAHeldWaitIsNot) {
    startServer("requestSeconds=1\n");
    test::RawConnection slow(server->port());
    // The head is cut off in the middle of a header name, so the request is never complete.
    ASSERT_TRUE(slow.send("POST /datasnap/rest/TServerMethods1/pcCheck HTTP/1.1\r\nHo"));
    test::RawConnection slowBody(server->port());
    // The header promises 40 body bytes, but only 8 are sent.
    ASSERT_TRUE(slowBody.send("POST /datasnap/rest/TServerMethods1/pcCheck HTTP/1.1\r\nHost: a\r\n"
                              "Content-Length: 40\r\n\r\n{\"_param"));
    test::RawConnection held(server->port());
    // A complete wait of three seconds, longer than the one-second request deadline.
    ASSERT_TRUE(held.send(waitRequest(u("00-11"), 3)));
    // The daemon's idle timeout is ten seconds: only the deadline ends these so soon.
    EXPECT_TRUE(slow.endedWithin(5s));
    EXPECT_TRUE(slowBody.endedWithin(5s));
    // The server closed the connection without sending any reply.
    EXPECT_TRUE(slow.received().isEmpty());
    // The held call is answered when its three seconds are up, not cut at one.
    held.endedWithin(10s);
    EXPECT_TRUE(held.received().startsWith("HTTP/1.1 200")) << held.received().toStdString();
    EXPECT_TRUE(held.received().contains("cursor="));
    // The server still answers polls from the same MAC afterwards.
    EXPECT_EQ(poll(u("00-11")).status, 200);
}

TEST_F(HostileWire, ConnectionsStillSendingARequestBeyondTheAddressShareHaveTheQuickTime) {
    // Each address gets three places for connections that are still sending their request.
    startServer("maxConnectionsPerAddress=3\n");
    // The limited host is 127.0.0.2; the test's own look at the register comes from
    // 127.0.0.1, so that its connections, whose closing the server sees a moment later, never
    // take one of that host's places.
    constexpr const char* kHost = "127.0.0.2";
    const auto getDateTimeFromHost = [&] {
        test::RawConnection c(server->port(), kHost);
        c.send(kGetDateTime);
        c.endedWithin(5s);
        return c.received();
    };
    // Four held waits from the limited host, more than its three places, all stay open to the end
    // (checked below).
    std::vector<std::unique_ptr<test::RawConnection>> waits;
    for (const char* mac : {"W1", "W2", "W3", "W4"}) {
        waits.push_back(std::make_unique<test::RawConnection>(server->port(), kHost));
        ASSERT_TRUE(waits.back()->send(waitRequest(u(mac), 30)));
        // Held once the server registered it (a wait enters its PC like a poll).
        const QDeadlineTimer registered(10000);
        while (!activePcList().contains(u("macAddr=") + u(mac)) && !registered.hasExpired())
            QThread::msleep(10);
        ASSERT_TRUE(activePcList().contains(u("macAddr=") + u(mac))) << mac;
    }

    // Four trickle from the same host, each opened once the one before is held open: the
    // one beyond the three is cut when its quick time (three seconds) is up, unanswered,
    // long before the ten seconds the others have.
    std::vector<std::unique_ptr<test::RawConnection>> slow;
    for (int i = 0; i < 4; ++i) {
        slow.push_back(std::make_unique<test::RawConnection>(server->port(), kHost));
        // Only the request line is sent, never the blank line, so each request stays unfinished.
        slow.back()->send("GET /datasnap/rest/TServerMethods1/getDateTime HTTP/1.1\r\n");
        if (i < 3) {
            EXPECT_FALSE(slow.back()->endedWithin(200ms)) << i;
        }
    }
    std::vector<std::unique_ptr<test::RawConnection>> cutOne;
    const QDeadlineTimer closing(5000);
    // Checks each open connection for 10 ms at a time until one closes or five seconds pass.
    while (cutOne.empty() && !closing.hasExpired()) {
        for (auto it = slow.begin(); it != slow.end();) {
            if ((*it)->endedWithin(10ms)) {
                cutOne.push_back(std::move(*it));
                it = slow.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Exactly one of the four is cut, and it received no bytes.
    ASSERT_EQ(cutOne.size(), 1u);
    EXPECT_TRUE(cutOne.front()->received().isEmpty());
    for (const auto& open : slow)
        EXPECT_FALSE(open->endedWithin(300ms));
    // A quick request of that host beyond its three is answered all the same.
    EXPECT_TRUE(getDateTimeFromHost().startsWith("HTTP/1.1 200"));
    EXPECT_EQ(test::httpExchange(server->port(), kGetDateTime).status, 200) << "another host";

    // Closing one of the three open trickles frees a place for the host.
    slow.pop_back();
    const QDeadlineTimer freed(5000);
    QByteArray answer;
    // Retried until the host is answered with 200 or five seconds pass.
    while (!answer.startsWith("HTTP/1.1 200") && !freed.hasExpired())
        answer = getDateTimeFromHost();
    EXPECT_TRUE(answer.startsWith("HTTP/1.1 200")) << answer.toStdString();
    // A wait of 0 ms only asks whether each held wait has already been closed; none may have been.
    for (const auto& wait : waits)
        EXPECT_FALSE(wait->endedWithin(0ms));
}

// A new PC takes the place of one polled before it (which ends as a sweep would end it), so
// the newest PC is always listed.
TEST_F(HostileWire, TheRegisterOfActivePcsHoldsAtMostMaxPcs) {
    // At most two PCs in the register.
    startServer("maxPcs=2\n");
    // M4 is polled twice; the second poll finds it already listed and adds nothing.
    for (const char* mac : {"M1", "M2", "M3", "M4", "M4"})
        ASSERT_EQ(poll(u(mac)).status, 200);
    const QString list = activePcList();
    // Two entries, each closed by a blank line. After M3, M1 is pushed out; after M4, M2 is,
    // leaving M3 and M4.
    EXPECT_EQ(list.count(u("\r\n\r\n")), 2) << list.toStdString();
    EXPECT_TRUE(list.contains(u("M4="))) << list.toStdString();
    // Four starts for the four distinct PCs, and two ends for M1 and M2, which were pushed out.
    EXPECT_EQ(logMessages().count(u("taro Connection Start")), 4);
    EXPECT_EQ(logMessages().count(u("taro Connection End")), 2);
}

TEST_F(HostileWire, HeadlessAPortThatCannotBeUsedEndsTheStartBeforeTheBackupWithTheEndLine) {
    startServer();
    const quint16 taken = server->port();
    // 0, -1 and 70000 lie outside the range of valid ports, and the last port is already held by
    // the first server.
    for (const QByteArray& port :
         {QByteArray("0"), QByteArray("-1"), QByteArray("70000"), QByteArray::number(taken)}) {
        test::TempFolder folder;
        test::ServerProcess second(folder.dir().path());
        // The settings file is written directly, and the process is started and awaited by hand,
        // because this start is expected to fail.
        test::writeBytes(second.iniPath(), "[qelmServer]\nport=" + port + "\n");
        second.process().start();
        ASSERT_TRUE(second.process().waitForFinished(10000)) << port.constData();
        EXPECT_EQ(second.process().exitCode(), 1) << port.constData();
        const QByteArray err = second.standardError();
        // An out-of-range port gets the range message; the port already in use is named by its
        // number.
        EXPECT_TRUE(err.contains(port == QByteArray::number(taken) ? port : "1 から 65535"))
            << err.toStdString();
        QStringList messages;
        for (const QString& line : text::readLines(second.logPath()))
            messages << line.section(u'\t', 4);
        // The log shows only the start line followed directly by the end line.
        EXPECT_EQ(messages, (QStringList{u("<QelmServer start>"), u("<QelmServer end>")}))
            << port.constData();
        // No backup file: the start ended before the backup was made.
        EXPECT_FALSE(text::exists(second.path(u("qelm_backup.txt")))) << port.constData();
    }
}
