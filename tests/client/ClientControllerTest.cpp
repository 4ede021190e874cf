#include "client/shell/ClientController.h"

#include "common/NameValueList.h"
#include "platform/text/TextFile.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

using namespace qelm;
using test::u;

namespace {

// Records what the polling logic asks the main window to present.
class RecordingView : public ClientView {
public:
    struct Shown {
        AlertContent alert;
        std::optional<int> displayTimeMs;
    };
    void showAlert(const AlertContent& alert, std::optional<int> ms) override {
        alerts.push_back({alert, ms});
    }
    void setTrayIcon(int index) override { trayIcons.push_back(index); }
    void setMessageEntriesEnabled(bool enabled) override { entriesEnabled = enabled; }
    void reportError(const QString& message) override { errors.push_back(message); }

    std::vector<Shown> alerts;
    std::vector<int> trayIcons;
    std::optional<bool> entriesEnabled;
    std::vector<QString> errors;
};

// A real server and the client's polling logic pointed at it.
class ClientControllerTest : public ::testing::Test {
protected:
    ClientControllerTest() {
        test::writeBytes(clientIni, "[qelmClient]\nHostName=127.0.0.1\nGroupName=営業\n"
                                    "LogFileName=" +
                                        clientLog.toUtf8() + "\n");
    }
    void createServer(const QByteArray& settings = {}) {
        server = std::make_unique<test::ServerProcess>(serverDir.dir().path(), settings);
        QByteArray ini = test::readBytes(clientIni);
        ini += "Port=" + QByteArray::number(server->port()) + "\n";
        test::writeBytes(clientIni, ini);
    }
    void post(const char* group, const char* keyword, int minutesAgo, int level = 3) {
        const QString time = datetime::format(SystemClock::instance().nowValue() -
                                              datetime::seconds(60 * minutesAgo));
        const QString request =
            listText({u("dateTime=") + time, u("messageText=本文"), u("groupName=") + u(group),
                      u("keyword=") + u(keyword), u("level=") + QString::number(level),
                      u("randam=1"), u("senderName=山田")});
        const test::HttpReply r = test::postJson(
            server->port(), "registMessage",
            "{\"_parameters\":[\"" + request.toUtf8().replace("\r\n", "\\r\\n") + "\"]}");
        ASSERT_EQ(r.status, 200) << r.body.toStdString();
    }
    QStringList clientLogMessages() {
        QStringList out;
        for (const QString& line : text::readLines(clientLog))
            out << line.section(u'\t', 4);
        return out;
    }

    test::TempFolder serverDir;
    test::TempFolder clientDir;
    QString clientIni = clientDir.path(QStringLiteral("qelmClient.ini"));
    QString clientLog = clientDir.path(QStringLiteral("qelm_logFile.txt"));
    std::unique_ptr<test::ServerProcess> server;
    FixedHostInfo host{u("PC01"), u("10.0.0.5"), u("00-1A-2B-3C-4D-5E")};
    ServerConnection connection;
    TClientLogic logic{connection, clientIni, SystemClock::instance(), host};
    RecordingView view;
    ClientController controller{logic, connection, view};
};

} // namespace

TEST_F(ClientControllerTest, AdmittedStartShowsRecentMessagesAndLogsTheStart) {
    createServer();
    ASSERT_TRUE(server->start());
    post("営業", "", 2);
    post("営業", "", 10); // older than the first poll's five minutes
    post("総務", "", 1);  // another group

    EXPECT_TRUE(controller.startUp());
    EXPECT_EQ(clientLogMessages(),
              (QStringList{u("<QelmClient start>"), u("Log delete"),
                           u("connection OK [127.0.0.1/%1]").arg(server->port()),
                           u("PcCheck result:3")}));
    EXPECT_TRUE(logic.ClientStatus);
    EXPECT_FALSE(logic.networkError);
    EXPECT_EQ(logic.cc_LastPort, server->port());
    EXPECT_TRUE(view.trayIcons.empty());
    EXPECT_EQ(view.entriesEnabled, true);
    ASSERT_EQ(view.alerts.size(), 1u);
    EXPECT_TRUE(view.alerts[0].alert.caption.startsWith(u("[営業] \u3000")));
    EXPECT_EQ(view.alerts[0].displayTimeMs, 180000);
}

TEST_F(ClientControllerTest, OutageAndReturnSwitchTheTrayWithoutAnAlert) {
    createServer();
    ASSERT_TRUE(server->start());
    ASSERT_TRUE(controller.startUp());
    ASSERT_EQ(server->stop(), 0);

    controller.CheckMsg();
    EXPECT_TRUE(logic.networkError);
    EXPECT_EQ(view.trayIcons, std::vector<int>{1});
    EXPECT_EQ(view.entriesEnabled, false);
    EXPECT_FALSE(connection.connected());
    controller.CheckMsg(); // a second failing poll changes nothing more
    EXPECT_EQ(view.trayIcons, std::vector<int>{1});

    ASSERT_TRUE(server->start());
    post("営業", "", 1); // posted during the outage's poll window: not shown
    controller.CheckMsg();
    EXPECT_FALSE(logic.networkError);
    EXPECT_EQ(view.trayIcons, (std::vector<int>{1, 0}));
    EXPECT_EQ(view.entriesEnabled, true);
    EXPECT_TRUE(view.alerts.empty());
}

TEST_F(ClientControllerTest, RefusedAtStartThenAdmittedShowsTheRecoveryAlertOnce) {
    createServer("pcNameCheck=1\n");
    ASSERT_TRUE(server->start());
    ASSERT_TRUE(controller.startUp());
    ASSERT_EQ(view.alerts.size(), 1u);
    EXPECT_EQ(view.alerts[0].alert.caption, u("許可エラーです。（PC名未登録）"));
    EXPECT_EQ(view.alerts[0].alert.text, u("システム管理者に連絡してください\r\nPC Name : PC01"));
    EXPECT_FALSE(view.alerts[0].displayTimeMs.has_value());
    EXPECT_EQ(view.trayIcons, std::vector<int>{1});
    EXPECT_EQ(view.entriesEnabled, false);

    controller.CheckMsg(); // still refused: nothing new
    EXPECT_EQ(view.alerts.size(), 1u);

    test::writeBytes(server->path(QStringLiteral("qelm_pccheck.txt")), "pc\r\n");
    controller.CheckMsg();
    ASSERT_EQ(view.alerts.size(), 2u);
    EXPECT_TRUE(view.alerts[1].alert.caption.startsWith(u("許可復旧\u3000")));
    EXPECT_EQ(view.alerts[1].alert.image, 13);
    EXPECT_EQ(view.trayIcons, (std::vector<int>{1, 0}));
    EXPECT_EQ(view.entriesEnabled, true);
    controller.CheckMsg();
    EXPECT_EQ(view.alerts.size(), 2u);
}

TEST_F(ClientControllerTest, ServerDownAtStartIsRecoveredByTheFirstPollThatReachesIt) {
    createServer();
    EXPECT_TRUE(controller.startUp());
    EXPECT_TRUE(view.alerts.empty());
    EXPECT_EQ(view.trayIcons, std::vector<int>{1});
    EXPECT_EQ(view.entriesEnabled, false);
    EXPECT_TRUE(logic.networkError);
    EXPECT_EQ(clientLogMessages(), (QStringList{u("<QelmClient start>"), u("Log delete")}));

    ASSERT_TRUE(server->start());
    controller.CheckMsg();
    ASSERT_EQ(view.alerts.size(), 1u);
    EXPECT_TRUE(view.alerts[0].alert.caption.startsWith(u("許可復旧\u3000")));
    EXPECT_EQ(view.trayIcons, (std::vector<int>{1, 0, 0}));
    EXPECT_EQ(view.entriesEnabled, true);
}

TEST_F(ClientControllerTest, KeywordsAndLevelsDecideWhatIsShownAndForHowLong) {
    createServer();
    ASSERT_TRUE(server->start());
    QByteArray ini = test::readBytes(clientIni);
    test::writeBytes(clientIni, ini + "Keyword=A\x0c"
                                      "B\n");
    ASSERT_TRUE(controller.startUp());
    view.alerts.clear();

    post("営業", "C", 0, 0);       // own group, keyword not followed
    post("全グループ", "C", 0, 0); // all groups: shown whatever the keyword
    post("営業", "A", 0, 12);      // followed keyword
    logic.lastDateTime = SystemClock::instance().nowValue() - datetime::seconds(30);
    controller.CheckMsg();
    ASSERT_EQ(view.alerts.size(), 2u);
    EXPECT_EQ(view.alerts[0].displayTimeMs, 10000);
    EXPECT_EQ(view.alerts[1].displayTimeMs, 3600000);

    view.alerts.clear();
    controller.reShow();
    ASSERT_EQ(view.alerts.size(), 2u);
    EXPECT_EQ(view.alerts[1].displayTimeMs, 10000);
}

TEST_F(ClientControllerTest, EndIsLogged) {
    createServer();
    logic.iniFileRead();
    controller.end(true);
    controller.end(false);
    EXPECT_EQ(clientLogMessages(),
              (QStringList{u("<Windows shutdown>"), u("<QelmClient end>"), u("<QelmClient end>")}));
}
