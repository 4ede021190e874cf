/*
 * Exercises TClientLogic's server wrappers against a real headless server, without the controller.
 * The logic's calls run on the calls RemoteThread, whose ServerConnection the fixture points at
 * the server by host and port and leaves closed. registMessage and pcCheck open the connection
 * themselves; the other wrappers only use one already open. Tests cover listing by group,
 * deletion, the PC check and its log line, the failure value of every wrapper once the server is
 * gone or the connection closed, and, through a CountingResponder, that a closed connection makes
 * no network call.
 */
#include "client/core/ClientLogic.h"
#include "client/core/RemoteThread.h"
#include "client/core/ServerMethodsClient.h"
#include "common/RecordCodec.h"
#include "platform/text/TextFile.h"
#include "tests/client/CountingResponder.h"
#include "tests/support/FixedHostInfo.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TestFiles.h"

#include <functional>
#include <gtest/gtest.h>

using namespace qelm;
using test::u;

namespace {

// The same identity as the fixture's FixedHostInfo, so requests and log lines name one PC.
const QString kMac = QStringLiteral("00-1A-2B-3C-4D-5E");
const QString kIp = QStringLiteral("10.0.0.5");
const QString kHost = QStringLiteral("PC01");

// A real headless server in a temporary folder and the client's core pointed at it; the
// connection starts closed, as it is before the client's first connection.
class ClientEndToEnd : public ::testing::Test {
protected:
    // The log file is set directly, as no ini file is written.
    ClientEndToEnd() { logic.cc_LogFileName = logFile; }

    void startServer(const QByteArray& settings = {}) {
        server = std::make_unique<test::ServerProcess>(serverDir.dir().path(), settings);
        ASSERT_TRUE(server->start()) << server->standardError().toStdString();
        // Sets only where to connect; the connection stays closed until an opening wrapper
        // connects.
        connection.setHostName(QStringLiteral("127.0.0.1"));
        connection.setPort(server->port());
    }
    // The request of the send window: name=value lines, the text's breaks folded.
    QStringList request(const QString& dateTime, const QString& group, qint32 randam) const {
        // MemoToText folds the text's breaks: "to Sales\r\nsecond line" comes back from the server
        // as "to Sales\fsecond line".
        return {u("dateTime=") + dateTime,
                u("dataType=1"),
                u("messageText=") + MemoToText(u("to ") + group + u("\r\nsecond line")),
                u("groupName=") + group,
                u("keyword="),
                u("level=3"),
                u("randam=") + QString::number(randam),
                u("pcName=") + kHost,
                u("macAddr=") + kMac,
                u("ipAddr=") + kIp,
                u("senderName=山田")};
    }
    // A time some minutes before now, so the server lists it and keeps it in its data file.
    static QString minutesAgo(int minutes) {
        // Minutes before the system clock's now; 0 gives the current time.
        return datetime::format(SystemClock::instance().nowValue() -
                                datetime::seconds(60 * minutes));
    }
    static QStringList groupsOf(const QStringList& records) {
        QStringList out;
        for (const QString& r : records)
            out << csvValue(r, field::GroupName);
        return out;
    }
    std::optional<QStringList> poll(const QString& group, DateTimeValue since) {
        return logic.getCheckMsgList(since, group, kMac, kIp, kHost, u("taro"));
    }
    QStringList logMessages() const {
        QStringList out;
        // No log file yet gives an empty list.
        if (text::exists(logFile))
            for (const QString& line : text::readLines(logFile))
                out << line.section(u'\t', 4);
        return out;
    }

    test::TempFolder serverDir;
    test::TempFolder clientDir;
    QString logFile = clientDir.path(QStringLiteral("qelm_logFile.txt"));
    std::unique_ptr<test::ServerProcess> server;
    FixedHostInfo host{kHost, kIp, kMac};
    RemoteThread calls{u("calls")};
    // Touched here only between the logic's calls, when no job runs.
    ServerConnection& connection = calls.connection();
    TClientLogic logic{calls, clientDir.path(QStringLiteral("qelmClient.ini")),
                       SystemClock::instance(), host};
};

} // namespace

TEST_F(ClientEndToEnd, PostedMessagesArePolledListedByGroupAndDeleted) {
    // The server's group list holds two names, separated by a tab.
    startServer("groupName=Sales\tOther\n");
    const QString times[] = {minutesAgo(5), minutesAgo(4), minutesAgo(3), minutesAgo(2),
                             minutesAgo(1)};
    // Sales, a name differing only in case, Other, all groups, and no group; the randam values 1
    // to 5 follow this order.
    const QString groups[] = {u("Sales"), u("sales"), u("Other"), kAllGroups, QString()};
    ASSERT_FALSE(connection.connected());
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(logic.registMessage(request(times[i], groups[i], i + 1))) << i;
    EXPECT_TRUE(connection.connected()); // registMessage opened the connection itself

    const DateTimeValue since = datetime::parse(times[0]);
    const std::optional<QStringList> polled = poll(u("Sales"), since);
    ASSERT_TRUE(polled.has_value());
    // A Sales poll matches Sales exactly, plus all groups and no group; "sales" and "Other" are
    // left out.
    EXPECT_EQ(groupsOf(*polled), (QStringList{u("Sales"), kAllGroups, QString()}));
    EXPECT_EQ(csvValue(polled->first(), field::MessageText), u("to Sales\fsecond line"));
    // A time after the newest record gives an empty list, which differs from nullopt, the failure
    // value.
    EXPECT_EQ(poll(u("Sales"), datetime::parse(times[4]) + datetime::seconds(1)), QStringList());

    EXPECT_EQ(groupsOf(logic.getFullMsgList2(u("Sales"))),
              (QStringList{u("Sales"), kAllGroups, QString()}));
    for (const QString& everyGroup : {QString(), kAllGroups})
        EXPECT_EQ(groupsOf(logic.getFullMsgList2(everyGroup)), QList(groups, groups + 5));

    TServerMethods1Client proxy(connection);
    // The poll above makes this PC appear first among the active PCs, keyed by its MAC address.
    EXPECT_TRUE(proxy.getActivePcList().startsWith(kMac + u("=dateTime=")));

    // The first deletion succeeds, a repeat finds nothing, and a wrong random number matches no
    // record.
    EXPECT_TRUE(logic.DeleteMsg(datetime::parse(times[2]), 3));
    EXPECT_FALSE(logic.DeleteMsg(datetime::parse(times[2]), 3));
    EXPECT_FALSE(logic.DeleteMsg(datetime::parse(times[0]), 99));
    EXPECT_EQ(groupsOf(logic.getFullMsgList2(QString())),
              (QStringList{u("Sales"), u("sales"), kAllGroups, QString()}));

    const qint32 code = logic.pcCheck(kHost, kMac, kIp);
    // Codes 0 to 3 count as admitted; the exact code depends on the server's check settings.
    EXPECT_GE(code, 0);
    EXPECT_LE(code, 3);
    EXPECT_EQ(logMessages(), QStringList{u("PcCheck result:%1").arg(code)});
    // Fields 1 to 3 of the log line are the host name, IP address and MAC address.
    EXPECT_EQ(text::readLines(logFile).first().section(u'\t', 1, 3),
              kHost + u'\t' + kIp + u'\t' + kMac);

    QString groupNames = u("unchanged");
    // The group names are written into the argument.
    logic.getGroupName(groupNames);
    EXPECT_EQ(groupNames, u("Sales\tOther"));
    QString serverTime;
    logic.getServerTime(serverTime);
    // The server time comes as 23 characters that datetime::tryParse accepts.
    EXPECT_EQ(serverTime.size(), 23);
    EXPECT_TRUE(datetime::tryParse(serverTime).has_value());
}

TEST_F(ClientEndToEnd, WithTheServerGoneEveryWrapperGivesItsFailureValue) {
    startServer();
    // Opens the connection and shows the server answered before it is stopped.
    ASSERT_TRUE(logic.registMessage(request(minutesAgo(1), u("Sales"), 7)));
    const QStringList logBefore = logMessages();
    ASSERT_EQ(server->stop(), 0);

    struct Case {
        const char* name;
        std::function<bool()> failed;
    };
    const Case cases[] = {
        {"registMessage",
         [&] {
             return !logic.registMessage(request(minutesAgo(0), u(""), 8));
         }},
        {"DeleteMsg",
         [&] {
             return !logic.DeleteMsg(datetime::parse(minutesAgo(1)), 7);
         }},
        {"pcCheck",
         [&] {
             const qint32 code = logic.pcCheck(kHost, kMac, kIp);
             // A failure code is above the admitted range and not one of the listed codes.
             return code > 3 && !QList<qint32>{4, 6, 8, 9, 12}.contains(code);
         }},
        {"getCheckMsgList",
         [&] {
             // Failure is nullopt, not an empty list.
             return !poll(u("Sales"), 0).has_value();
         }},
        {"getFullMsgList2",
         [&] {
             return logic.getFullMsgList2(u("Sales")).isEmpty();
         }},
        {"getGroupName",
         [&] {
             QString text = u("before");
             logic.getGroupName(text);
             // Wrappers with an output argument leave it untouched on failure.
             return text == u("before");
         }},
        {"getServerTime",
         [&] {
             QString text = u("2026/01/01 00:00:00");
             logic.getServerTime(text);
             return text == u("2026/01/01 00:00:00");
         }},
    };
    // First with the connection still taken as open (the calls fail on the wire), then
    // closed (the opening wrappers fail to connect, the others do not try).
    for (const bool open : {true, false}) {
        // The second round closes the connection, so the opening wrappers try to connect again and
        // the others do not try.
        if (!open)
            connection.close();
        ASSERT_EQ(connection.connected(), open);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (open ? " (open)" : " (closed)"));
            bool failed = false;
            // No wrapper lets an exception escape; each returns its failure value.
            EXPECT_NO_THROW(failed = c.failed());
            EXPECT_TRUE(failed);
        }
    }
    EXPECT_EQ(logMessages(), logBefore); // a failed pcCheck logs nothing
}

TEST_F(ClientEndToEnd, AClosedConnectionMakesNoNetworkCall) {
    // Counts the connections made to it, so any call that goes out shows up.
    const test::CountingResponder listener;
    ASSERT_NE(listener.port(), 0);
    connection.setHostName(QStringLiteral("127.0.0.1"));
    connection.setPort(listener.port());

    EXPECT_FALSE(logic.DeleteMsg(1.0, 1));
    EXPECT_TRUE(logic.getFullMsgList2(QString()).isEmpty());
    QString text = u("kept");
    logic.getGroupName(text);
    logic.getServerTime(text);
    EXPECT_EQ(text, u("kept"));
    // A proxy cannot be built on a closed connection.
    EXPECT_THROW(TServerMethods1Client{connection}, rpc::RpcError);
    EXPECT_EQ(listener.connections(), 0);

    // A port setting beyond 16 bits does not wrap round to the listener's port.
    connection.setPort(listener.port() + 65536);
    // A port beyond 16 bits makes the opening wrapper fail without any connection.
    EXPECT_FALSE(logic.registMessage(request(minutesAgo(0), u(""), 1)));
    EXPECT_EQ(listener.connections(), 0);

    // The opening wrappers do go out, and fail on the listener's refusal.
    connection.setPort(listener.port());
    EXPECT_FALSE(logic.registMessage(request(minutesAgo(0), u(""), 1)));
    // Each opening wrapper makes one connection, fails on the refusal and leaves the connection
    // closed.
    EXPECT_EQ(listener.connections(), 1);
    EXPECT_EQ(logic.pcCheck(kHost, kMac, kIp), TClientLogic::kPcCheckFailed);
    EXPECT_EQ(listener.connections(), 2);
    EXPECT_FALSE(connection.connected());
}

TEST_F(ClientEndToEnd, AnUnwritableLogDoesNotTurnAnAdmissionIntoARefusal) {
    startServer();
    // The folder named in this path does not exist, so nothing can be written to the log.
    logic.cc_LogFileName = clientDir.path(QStringLiteral("missing/qelm_logFile.txt"));
    const qint32 code = logic.pcCheck(kHost, kMac, kIp);
    EXPECT_GE(code, 0);
    // The check's result still falls in the admitted range.
    EXPECT_LE(code, 3);
}
