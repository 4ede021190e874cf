/*
 * End-to-end tests that run a real headless server process in a temporary folder and talk to it
 * through an RPC connection and through raw JSON posts. The ServerEndToEnd fixture starts the
 * process and opens the connection, and its helpers post records, poll by group, read the server
 * clock and read the log. startServer (or an equivalent start) must run before any helper that
 * uses `server` or `connection`. WaitingPc holds one waitMessage call on another thread through
 * std::async, so a test can post, stop the server or edit the data file while that call waits.
 */
#include "common/NameValueList.h"
#include "common/RecordCodec.h"
#include "platform/datetime/DateTime.h"
#include "platform/rpc/client/RpcConnection.h"
#include "platform/text/TextFile.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TestFiles.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstdio>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <thread>

using namespace qelm;
using rpc::Params;
using rpc::ValueType;
using test::u;
using namespace std::chrono_literals;

namespace {

// A real headless server in a temporary folder, and a client connection to it.
class ServerEndToEnd : public ::testing::Test {
protected:
    // The settings bytes go to the ServerProcess. A failed start ends the test and prints the
    // process's standard error.
    void startServer(const QByteArray& settings = {}) {
        server = std::make_unique<test::ServerProcess>(dir.dir().path(), settings);
        ASSERT_TRUE(server->start()) << server->standardError().toStdString();
        connection.setHost(QStringLiteral("127.0.0.1"));
        connection.setPort(server->port());
        ASSERT_TRUE(connection.open());
    }
    // std::get throws std::bad_variant_access if the call's result holds another type than
    // QString.
    QString callText(const char* method, const Params& params = {}) {
        return std::get<QString>(connection.call(u(method), params, ValueType::String));
    }
    // Builds a name=value list for registMessage. The message text is "to " followed by the group,
    // and `randam` is the number that identifies the record together with its date time, as
    // deleteMessage uses them below.
    bool post(const QString& dateTime, const char* group, qint32 randam) {
        const QString request =
            listText({u("dateTime=") + dateTime, u("dataType=1"), u("messageText=to ") + u(group),
                      u("groupName=") + u(group), u("level=3"),
                      u("randam=") + QString::number(randam), u("senderName=管理者")});
        return std::get<bool>(connection.call(u("registMessage"), {request}, ValueType::Bool));
    }
    // The MAC, IP, host and sender passed here identify the polling PC.
    // RegisterListsThePollingPcAndReadingLeavesItAlone expects exactly these values in the
    // register.
    QStringList poll(const char* group) {
        return splitLines(callText("checkMessage", {0.0, u(group), u("00-11-22-33-44-55"),
                                                    u("10.0.0.5"), u("PC01"), u("taro")}));
    }
    QStringList groupsOf(const QStringList& records) {
        QStringList out;
        for (const QString& r : records)
            out << csvValue(r, field::GroupName);
        return out;
    }
    // section(u'\t', 4) keeps each log line from its fifth tab-separated field to the end, which
    // is the message text the tests compare.
    QStringList logMessages() {
        QStringList out;
        for (const QString& line : text::readLines(server->logPath()))
            out << line.section(u'\t', 4);
        return out;
    }
    // getDateTime answers with 23 characters (GroupNamesAndClockAreServed checks this). Keeping
    // the first 19 gives the form posted elsewhere, such as 2025/12/08 12:00:00.
    QString now() { return callText("getDateTime").left(19); }
    bool listedWithin(std::chrono::milliseconds limit, const char* host);
    QString cursorAfterAPost();

    test::TempFolder dir;
    std::unique_ptr<test::ServerProcess> server;
    rpc::RpcConnection connection;
};

} // namespace

TEST_F(ServerEndToEnd, LineBreaksInAPostedTextAreKeptAndAnUnreadableRequestIs400) {
    startServer();
    struct Case {
        const char* what;
        const char* request;
        int status;
        const char* storedText; // field 3 of the record; nullptr when nothing is stored
    };
    // A CRLF line that is neither name=value nor empty continues the text and is joined with a
    // form feed. An empty line adds an empty segment, giving 一\f二\f\f三.
    const Case cases[] = {
        {"form feeds", "dateTime=2025/12/08 12:00:00\r\nmessageText=一\f二\r\nrandam=1", 200,
         "一\f二"},
        {"CR LF continuation", "dateTime=2025/12/08 12:00:00\r\nmessageText=一\r\n二\r\n\r\n三",
         200, "一\f二\f\f三"},
        {"a line of another key after the text ends it",
         "messageText=一\r\n二\r\nsenderName=山田\r\ndateTime=2025/12/08 12:00:00", 200, "一\f二"},
        {"a line that is no name=value and no text", "dateTime=2025/12/08 12:00:00\r\n本文だけ",
         400, nullptr},
    };
    for (const Case& c : cases) {
        // Records are counted by their CRLF ends so that the count can be compared with the
        // splitLines sizes below.
        const qsizetype before = callText("getFullMessage").count(u("\r\n"));
        // The request is posted as raw JSON instead of through `connection`, so the HTTP status of
        // a rejected request can be read.
        const test::HttpReply reply = test::postJson(
            server->port(), "registMessage",
            QJsonDocument(QJsonObject{{u("_parameters"), QJsonArray{QString::fromUtf8(c.request)}}})
                .toJson(QJsonDocument::Compact));
        EXPECT_EQ(reply.status, c.status) << c.what << ": " << reply.body.toStdString();
        const QStringList records = splitLines(callText("getFullMessage"));
        // A rejected request must leave the record count unchanged.
        if (!c.storedText) {
            EXPECT_EQ(records.size(), before) << c.what;
            continue;
        }
        ASSERT_EQ(records.size(), before + 1) << c.what;
        EXPECT_EQ(csvValue(records.last(), field::MessageText), u(c.storedText)) << c.what;
    }
}

TEST_F(ServerEndToEnd, MessagesFlowFromPostToPollAndDeletion) {
    startServer();
    const QString past = u("2025/12/08 12:00:00");
    ASSERT_TRUE(post(past, "グループＡ", 1));
    ASSERT_TRUE(post(past, "グループＢ", 2));
    ASSERT_TRUE(post(past, "全グループ", 3));
    // A record dated 2099 with an empty group is neither polled nor listed by getFullMessage: both
    // expect only the three past records.
    ASSERT_TRUE(post(u("2099/01/01 00:00:00"), "", 4));

    EXPECT_EQ(groupsOf(poll("グループＡ")), (QStringList{u("グループＡ"), u("全グループ")}));
    EXPECT_EQ(groupsOf(poll("")), (QStringList{u("グループＡ"), u("グループＢ"), u("全グループ")}));
    EXPECT_EQ(splitLines(callText("getFullMessage")).size(), 3);
    // Polling from a time of 2099 with empty identifiers returns an empty string.
    EXPECT_EQ(callText("checkMessage", {datetime::parse(u("2099/01/01 00:00:00")), QString(),
                                        QString(), QString(), QString(), QString()}),
              QString());

    // A record is addressed by its date time and randam. The second delete finds nothing and
    // returns false.
    const Params target{datetime::parse(past), qint32(2)};
    EXPECT_TRUE(std::get<bool>(connection.call(u("deleteMessage"), target, ValueType::Bool)));
    EXPECT_FALSE(std::get<bool>(connection.call(u("deleteMessage"), target, ValueType::Bool)));
    EXPECT_EQ(groupsOf(poll("")), (QStringList{u("グループＡ"), u("全グループ")}));
}

TEST_F(ServerEndToEnd, RegisterListsThePollingPcAndReadingLeavesItAlone) {
    startServer();
    // Before any poll the register is empty.
    EXPECT_EQ(callText("getActivePcList"), QString());
    poll("グループＡ");
    const QString listed = callText("getActivePcList");
    EXPECT_TRUE(listed.startsWith(u("00-11-22-33-44-55=dateTime=")));
    EXPECT_TRUE(
        listed.endsWith(u("hostName=PC01\r\nmacAddr=00-11-22-33-44-55\r\nipAddr=10.0.0.5\r\n"
                          "sender=taro\r\n\r\n")));
    // Reading the list twice gives the same text, so reading leaves the register unchanged.
    EXPECT_EQ(callText("getActivePcList"), listed);
    poll("グループＡ");
    // A second poll from the same PC does not log a second "Connection Start".
    EXPECT_EQ(logMessages().count(u("taro Connection Start")), 1);
}

TEST_F(ServerEndToEnd, AccessCheckAnswersFromTheListsAndLogsEachCall) {
    test::writeBytes(dir.path(QStringLiteral("qelm_pccheck.txt")), "PC\r\n");
    test::writeBytes(dir.path(QStringLiteral("qelm_macaddr.txt")), "00-11-22-33-44-55 owner\r\n");
    startServer("pcNameCheck=1\nmacAddrCheck=1\n");
    const auto check = [this](const char* pc, const char* mac) {
        return std::get<qint32>(
            connection.call(u("pcCheck"), {u(pc), u(mac), u("10.0.0.5")}, ValueType::Int));
    };
    // With both checks on, 0 means both pass, 4 means the name fails, 8 means the MAC fails, and
    // 12 (4 + 8) means both fail. pc02 passes the name check, although the list holds only PC.
    EXPECT_EQ(check("PC01", "00-11-22-33-44-55"), 0);
    EXPECT_EQ(check("XX01", "00-11-22-33-44-55"), 4);
    EXPECT_EQ(check("pc02", "00-11-22-33-44-66"), 8);
    EXPECT_EQ(check("XX01", "00-11-22-33-44-66"), 12);
    EXPECT_EQ(logMessages().filter(u("PcCheck result:")),
              (QStringList{u("PcCheck result:0"), u("PcCheck result:4"), u("PcCheck result:8"),
                           u("PcCheck result:12")}));
    EXPECT_EQ(server->stop(), 0);

    // The ini file is rewritten with the same port and both checks off. The next start then
    // answers 3 for any input.
    test::writeBytes(server->iniPath(), "[qelmServer]\nport=" + QByteArray::number(server->port()) +
                                            "\npcNameCheck=0\nmacAddrCheck=0\n");
    ASSERT_TRUE(server->start());
    EXPECT_EQ(check("anything", ""), 3);
}

TEST_F(ServerEndToEnd, GroupNamesAndClockAreServed) {
    // A group name with a tab, quotes and a space comes back unchanged.
    startServer("groupName=営業部\t\"総務 部\"\n");
    EXPECT_EQ(callText("getGroupName"), u("営業部\t\"総務 部\""));
    EXPECT_TRUE(datetime::tryParse(callText("getDateTime")).has_value());
    EXPECT_EQ(callText("getDateTime").size(), 23);
}

TEST_F(ServerEndToEnd, BadRequestsGetTheirStatusAndTheServerGoesOn) {
    startServer();
    struct Case {
        const char* method;
        const char* body;
        int status;
    };
    // The cases are truncated JSON, too few parameters, a parameter of the wrong type, an unknown
    // method (404) and an unparsable dateTime.
    const Case cases[] = {
        {"checkMessage", "{\"_parameters\":[", 400},
        {"checkMessage", "{\"_parameters\":[1]}", 400},
        {"deleteMessage", "{\"_parameters\":[1.5,\"x\"]}", 400},
        {"noSuchMethod", "{\"_parameters\":[]}", 404},
        {"registMessage", "{\"_parameters\":[\"dateTime=soon\"]}", 400},
    };
    for (const Case& c : cases) {
        const test::HttpReply reply = test::postJson(server->port(), c.method, c.body);
        EXPECT_EQ(reply.status, c.status) << c.method << " " << c.body;
        EXPECT_TRUE(reply.body.startsWith("{\"error\":\"")) << reply.body.toStdString();
    }
    // None of the bad requests stored anything, and the server still answers afterwards.
    EXPECT_TRUE(text::readLines(server->path(QStringLiteral("qelm_data.txt"))).isEmpty());
    EXPECT_TRUE(datetime::tryParse(callText("getDateTime")).has_value());
}

TEST_F(ServerEndToEnd, StartAndEndAreLogged) {
    startServer();
    EXPECT_EQ(server->stop(), 0);
    const QStringList messages = logMessages();
    // A plain start and stop logs exactly these three messages. The start also creates the backup
    // file and writes backupPreservationDays=400 into the ini file.
    EXPECT_EQ(messages, (QStringList{u("<QelmServer start>"), u("Backup"), u("<QelmServer end>")}));
    EXPECT_TRUE(text::exists(server->path(QStringLiteral("qelm_backup.txt"))));
    EXPECT_TRUE(text::readLines(server->iniPath()).contains(u("backupPreservationDays=400")));
}

// The start-up backup runs beside the service: with a backup file of many megabytes, a poll
// and a post made as soon as the port answers are answered before the backup has ended, from
// the data as it stands, and the backup still moves what it should.
TEST_F(ServerEndToEnd, AStartUpBackupOfALargeBackupFileHoldsNoCall) {
    const DateTimeValue start = datetime::fromQDateTime(QDateTime::currentDateTime());
    const auto record = [](DateTimeValue time, const QString& text, int randam) {
        return tabJoin({kRecordMarker, datetime::format(time), u("1"), text, QString(), QString(),
                        u("3"), QString::number(randam), u("PC"), QString(), QString(), u("s")},
                       TabMode::Loose);
    };
    QStringList archive;
    // 120000 records, each text repeated ten times, make the backup file many megabytes.
    // datetime::seconds(1) spaces the records one second apart.
    for (int i = 0; i < 120000; ++i)
        archive << record(start - 30 + i * datetime::seconds(1),
                          u("archived %1 ").arg(i).repeated(10), i);
    text::writeLines(dir.path(u("qelm_backup.txt")), archive);
    // The data file gets one old record and one recent record. After the backup, only the recent
    // one stays in the data file and the old one is in the backup file.
    text::writeLines(dir.path(u("qelm_data.txt")),
                     {record(start - 5, u("five days old"), 1),
                      record(start - datetime::seconds(60), u("a minute old"), 2)});

    server = std::make_unique<test::ServerProcess>(dir.dir().path());
    // startServing hands over control once the port answers. The poll and post below then race the
    // start-up backup.
    ASSERT_TRUE(server->startServing()) << server->standardError().toStdString();
    connection.setHost(u("127.0.0.1"));
    connection.setPort(server->port());
    ASSERT_TRUE(connection.open());
    const QStringList polled = poll("");
    ASSERT_TRUE(post(now(), "", 3));
    // If standard output already shows the start-up backup line, the calls were answered only
    // after the backup.
    EXPECT_FALSE(server->standardOutput().contains("start-up backup"))
        << "answered only after the start-up backup";
    // Whether the backup has moved the old record yet or not, the recent one is there once.
    EXPECT_EQ(polled.filter(u("a minute old")).size(), 1)
        << polled.join(QChar(u'\n')).toStdString();

    EXPECT_EQ(server->waitForStartUpBackup(), "QelmServer: start-up backup done");
    const QStringList texts = [&] {
        QStringList out;
        for (const QString& r : poll(""))
            out << csvValue(r, field::MessageText);
        return out;
    }();
    EXPECT_EQ(texts, (QStringList{u("a minute old"), u("to")}));
    const QStringList backedUp = text::readLines(dir.path(u("qelm_backup.txt")));
    // The backup file gains exactly one line: the old record moved from the data file.
    EXPECT_EQ(backedUp.size(), archive.size() + 1);
    EXPECT_EQ(backedUp.filter(u("five days old")).size(), 1);
    EXPECT_EQ(server->stop(), 0);
    EXPECT_EQ(logMessages().filter(u("Backup")).size(), 1);
}

TEST_F(ServerEndToEnd, APortInUseEndsTheProgramWithOneClearLine) {
    startServer();
    // The second process uses the same folder and port, so only the port can stop it.
    test::ServerProcess second(dir.path(QStringLiteral(".")));
    // A data file of its own: the same one would stop it before the port (one server per
    // data file).
    test::writeBytes(second.iniPath(), "[qelmServer]\nport=" + QByteArray::number(server->port()) +
                                           "\ndataFileName=second_data.txt\n");
    second.process().start();
    ASSERT_TRUE(second.process().waitForFinished(10000));
    // The second server exits with code 1 and one line on standard error naming the port, while
    // the first server still answers.
    EXPECT_EQ(second.process().exitCode(), 1);
    const QByteArray err = second.standardError();
    EXPECT_TRUE(err.contains(QByteArray::number(server->port()))) << err.toStdString();
    EXPECT_EQ(err.count('\n'), 1) << err.toStdString();
    EXPECT_TRUE(datetime::tryParse(callText("getDateTime")).has_value());
}

// A PC holding a waitMessage call on its own connection, as the client does.
class WaitingPc {
public:
    // The JSON body is built by hand: time 0, group グループＡ, the MAC, IP, host PC07, sender jiro,
    // the cursor and the wait in seconds. std::async runs the post on its own thread, so the
    // constructor returns while the call is held.
    WaitingPc(quint16 port, const QString& cursor, int seconds = 30) {
        const QByteArray body =
            QByteArray(R"({"_parameters":[0,"グループＡ","00-11-22-33-44-77",)") +
            R"("10.0.0.7","PC07","jiro",")" + cursor.toUtf8() + "\"," +
            QByteArray::number(seconds) + "]}";
        m_reply = std::async(std::launch::async,
                             [port, body] { return test::postJson(port, "waitMessage", body); });
    }
    bool answered() {
        // A zero wait_for checks for a reply without blocking.
        return m_reply.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    }
    // The answer's lines, the cursor line first; waits for it.
    QStringList lines() {
        // The future's get blocks until the server answers. Since a std::future can be read only
        // once, call only one of lines() and status() on each WaitingPc.
        const test::HttpReply reply = m_reply.get();
        EXPECT_EQ(reply.status, 200) << reply.body.toStdString();
        const QJsonArray result = QJsonDocument::fromJson(reply.body).object()["result"].toArray();
        return splitLines(result.at(0).toString());
    }
    // Waits for the reply and returns only its HTTP status.
    int status() { return m_reply.get().status; }

private:
    std::future<test::HttpReply> m_reply;
};

// The cursor of a first wait, answered at once by a record posted for it.
QString ServerEndToEnd::cursorAfterAPost() {
    // Posting first lets a wait with an empty cursor be answered at once. mid(7) strips the seven
    // characters of "cursor=".
    EXPECT_TRUE(post(now(), "グループＡ", 1));
    const QStringList lines = WaitingPc(server->port(), QString()).lines();
    return lines.value(0).mid(7);
}

// True once the register lists the host, within `limit`.
bool ServerEndToEnd::listedWithin(std::chrono::milliseconds limit, const char* host) {
    // The deadline is checked only after a failed lookup, so at least one getActivePcList call is
    // made even with a zero limit.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!callText("getActivePcList").contains(u("hostName=") + u(host))) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::yield();
    }
    return true;
}

TEST_F(ServerEndToEnd, AWaitingPcIsAnsweredByTheNextPostWhateverItsTime) {
    startServer();
    const QString cursor = cursorAfterAPost();
    WaitingPc waiting(server->port(), cursor);
    // Listed among the active PCs while it waits.
    ASSERT_TRUE(listedWithin(5s, "PC07"));
    EXPECT_FALSE(waiting.answered());

    // A post dated 2001, far behind the server clock, still answers the held wait.
    ASSERT_TRUE(post(u("2001/01/01 00:00:00"), "グループＡ", 42)); // a sender clock far behind
    const QStringList lines = waiting.lines();
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].startsWith(u("cursor=")));
    EXPECT_EQ(csvValue(lines[1], field::Randam), u("42"));

    // Waiting again from the new cursor: what was given is not given twice.
    WaitingPc again(server->port(), lines[0].mid(7));
    ASSERT_TRUE(post(u("2001/01/01 00:00:00"), "グループＢ", 43)); // not for this PC
    ASSERT_TRUE(post(now(), "全グループ", 44));
    const QStringList next = again.lines();
    ASSERT_EQ(next.size(), 2);
    EXPECT_EQ(csvValue(next[1], field::Randam), u("44"));
}

TEST_F(ServerEndToEnd, EndingTheServerAnswersTheWaitingPcsAtOnce) {
    startServer();
    const QString cursor = cursorAfterAPost();
    std::vector<std::unique_ptr<WaitingPc>> waiting;
    // Five waits of 60 seconds each are held when the server is told to stop.
    for (int i = 0; i < 5; ++i)
        waiting.push_back(std::make_unique<WaitingPc>(server->port(), cursor, 60));
    ASSERT_TRUE(listedWithin(5s, "PC07"));
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(server->stop(), 0);
    // Stopping must answer the held waits promptly, each with a status other than 200, and must
    // still log the end.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    for (auto& pc : waiting)
        EXPECT_NE(pc->status(), 200);
    EXPECT_EQ(logMessages().last(), u("<QelmServer end>"));
}

TEST_F(ServerEndToEnd, ARecordAnotherProgramWritesAnswersAHeldWaitWithinASecond) {
    startServer();
    const QString data = server->path(u("qelm_data.txt"));
    // Another program writes with plain file I/O; nothing tells the server.
    const struct {
        const char* name;
        std::function<bool(const QByteArray& line)> write;
    } edits[] = {
        {"appended",
         [&](const QByteArray& line) {
             QFile file(data);
             return file.open(QIODevice::Append) && file.write(line) == line.size();
         }},
        {"a new file renamed over it",
         [&](const QByteArray& line) {
             QFile file(data + u(".new"));
             // The whole old file plus the new line is written to a .new file, which is flushed
             // and then renamed over the data file. Writing the bytes counts as success when the
             // byte count equals the file position.
             return file.open(QIODevice::WriteOnly) &&
                    file.write(test::readBytes(data) + line) == file.pos() && file.flush() &&
                    std::rename(QFile::encodeName(file.fileName()).constData(),
                                QFile::encodeName(data).constData()) == 0;
         }},
    };
    QString cursor = cursorAfterAPost();
    qint32 randam = 77;
    for (const auto& edit : edits) {
        SCOPED_TRACE(edit.name);
        WaitingPc waiting(server->port(), cursor, 30);
        ASSERT_TRUE(listedWithin(5s, "PC07"));
        const QString line =
            tabJoin({kRecordMarker, now(), u("1"), u("by hand"), u("グループＡ"), QString(), u("3"),
                     QString::number(randam), u("PC99"), QString(), QString(), u("editor")},
                    TabMode::Loose);
        // The line is encoded with text::encodeCp932 and ended with CRLF.
        ASSERT_TRUE(edit.write(text::encodeCp932(line) + "\r\n"));
        const auto written = std::chrono::steady_clock::now();
        const QStringList lines = waiting.lines();
        // The held wait must be answered within a second of the write.
        EXPECT_LT(std::chrono::steady_clock::now() - written, 1s);
        ASSERT_EQ(lines.size(), 2);
        EXPECT_EQ(csvValue(lines[1], field::Randam), QString::number(randam));
        // The cursor carries over to the next edit, and randam goes up by one so that each edit's
        // record can be told apart.
        cursor = lines[0].mid(7);
        ++randam;
    }
}

TEST_F(ServerEndToEnd, ARecordDatedBackPostedRightAfterARestartReachesTheWaitingPcOnce) {
    startServer();
    const QString cursor = cursorAfterAPost();
    {
        WaitingPc held(server->port(), cursor, 30);
        ASSERT_TRUE(listedWithin(5s, "PC07"));
        ASSERT_EQ(server->stop(), 0);
        // Stopping ends the held wait without a 200 answer. The PC then waits again with its old
        // cursor.
        EXPECT_NE(held.status(), 200); // the PC reconnects with the cursor it had
    }
    ASSERT_TRUE(server->start()) << server->standardError().toStdString();
    // The old connection belongs to the stopped process, so it is closed and opened again on the
    // restarted server.
    connection.close();
    ASSERT_TRUE(connection.open());

    // A sender whose clock is ten minutes behind posts right after the restart.
    const QDateTime serverNow = datetime::toQDateTime(datetime::parse(now()));
    const QString tenMinutesBack =
        datetime::format(datetime::fromQDateTime(serverNow.addSecs(-600)));
    ASSERT_TRUE(post(tenMinutesBack, "グループＡ", 42));
    const QStringList lines = WaitingPc(server->port(), cursor).lines();
    ASSERT_EQ(lines.size(), 2) << lines.join(u"|").toStdString();
    EXPECT_EQ(csvValue(lines[1], field::Randam), u("42"));

    // With the cursor of that answer the record is not given again.
    const QStringList again = WaitingPc(server->port(), lines[0].mid(7), 1).lines();
    EXPECT_EQ(again.size(), 1) << again.join(u"|").toStdString();
}
