/*
 * Drives ClientController against a real server process, sometimes through a TcpRelay that can cut
 * or forward the link, while RecordingView keeps everything the controller asks the window to
 * present. Each test writes the client ini, creates the server (which adds the port to the ini),
 * runs startUp until the first settled signal, then posts messages and polls. A poll waits out any
 * request already in flight, fires CheckMsg, and waits again. Results come back through the Qt
 * event loop, so every check on them goes through eventually.
 */
#include "client/shell/ClientController.h"

#include "client/core/RemoteThread.h"
#include "platform/text/TextFile.h"
#include "tests/support/FixedHostInfo.h"
#include "tests/support/ManualClock.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TcpRelay.h"
#include "tests/support/TestFiles.h"

#include <QtCore/qtestsupport_core.h>
#include <functional>
#include <gtest/gtest.h>

using namespace qelm;
using test::u;

namespace {

// Records what the polling logic asks the main window to present.
class RecordingView : public ClientView {
public:
    // Notices get no display time, so a test can tell a notice from a message alert by whether
    // displayTimeMs holds a value.
    struct Shown {
        AlertContent alert;
        std::optional<int> displayTimeMs; // the time a window alert would get
    };
    void showNotice(const AlertContent& alert) override { alerts.push_back({alert, std::nullopt}); }
    // One call per batch: each record in it becomes an alert and a record entry, and the batch
    // kind is kept once.
    void showMessages(const QStringList& shown, MessageBatch batch) override {
        batches.push_back(batch);
        for (const QString& record : shown) {
            const AlertContent alert = messageAlert(record).value();
            // A batch shown again always gets 10000 ms; any other batch gets the time for the
            // alert's image, which in these tests gives 180000 for level 3, 10000 for level 0 and
            // 3600000 for level 12.
            alerts.push_back(
                {alert, batch == MessageBatch::Again ? 10000 : displayTimeForLevel(alert.image)});
            records.push_back(record);
        }
    }
    // The tests expect index 1 when the server is lost and 0 when it is reached again.
    void setTrayIcon(int index) override { trayIcons.push_back(index); }
    void setToolTip(const QString& text) override { toolTip = text; }
    void setMessageEntriesEnabled(bool enabled) override { entriesEnabled = enabled; }
    void reportError(const QString& message) override { errors.push_back(message); }

    std::vector<Shown> alerts;
    std::vector<QString> records; // of the message alerts
    std::vector<MessageBatch> batches;
    std::vector<int> trayIcons;
    QString toolTip;
    // Left empty until the controller first sets it, so "never told" differs from "told false".
    std::optional<bool> entriesEnabled;
    std::vector<QString> errors;
};

// Results come back through the event loop: run it until the condition holds (or give up).
bool eventually(const std::function<bool()>& condition, int ms = 10000) {
    // QTest::qWaitFor processes events until the condition holds or the time runs out, and returns
    // whether it held.
    return QTest::qWaitFor(condition, ms);
}

// A real server and the client's delivery logic pointed at it, with its two remote threads.
class ClientControllerTest : public ::testing::Test {
protected:
    // The port is not known yet, so createServer appends it; the group written here is the own
    // group that post uses.
    ClientControllerTest() {
        test::writeBytes(clientIni, "[qelmClient]\nHostName=127.0.0.1\nGroupName=営業\n"
                                    "LogFileName=" +
                                        clientLog.toUtf8() + "\n");
    }
    // The client reaches the server directly, or through a relay that can cut the link.
    void createServer(const QByteArray& settings = {}, bool throughRelay = false) {
        server = std::make_unique<test::ServerProcess>(serverDir.dir().path(), settings);
        // With a relay, the client is pointed at the relay's port and the relay forwards to the
        // server.
        if (throughRelay)
            relay = std::make_unique<test::TcpRelay>(server->port());
        // The Port line must be in the ini before startUp or iniFileRead reads it, so createServer
        // always comes first.
        QByteArray ini = test::readBytes(clientIni);
        ini += "Port=" + QByteArray::number(relay ? relay->port() : server->port()) + "\n";
        test::writeBytes(clientIni, ini);
    }
    void post(const char* group, const char* keyword, int minutesAgo, int level = 3) {
        test::PostedMessage message;
        // Dated by the system clock, minutesAgo minutes back; a value of 0 dates the message now.
        message.dateTime = datetime::format(SystemClock::instance().nowValue() -
                                            datetime::seconds(60 * minutesAgo));
        message.text = u("本文");
        message.group = u(group);
        message.keyword = u(keyword);
        message.level = level;
        // Pre-incremented, so the first post carries 1 and no two posts in one test repeat a
        // number.
        message.randam = ++randam;
        const test::HttpReply r = test::postMessage(server->port(), message);
        // A failed ASSERT here returns from post only; the test is marked failed but carries on
        // from its caller.
        ASSERT_EQ(r.status, 200) << r.body.toStdString();
    }
    // One poll of its own (after the one in flight, if any), handled.
    void poll() {
        // Waits for a poll already out, so the CheckMsg below starts one of its own.
        ASSERT_TRUE(eventually([&] { return !controller.pollOut(); }));
        controller.CheckMsg();
        // Returns only once that poll has come back and been handled.
        ASSERT_TRUE(eventually([&] { return !controller.pollOut(); }));
    }
    // Start-up up to the handled connection test.
    void startUp() {
        int settled = 0;
        // Connected before startUp so an emission made during start-up is counted.
        const auto counting =
            QObject::connect(&controller, &ClientController::settled, [&settled] { ++settled; });
        ASSERT_TRUE(controller.startUp());
        ASSERT_TRUE(eventually([&] { return settled > 0; }));
        // The lambda holds a reference to the local counter, so it must be disconnected before
        // this function returns.
        QObject::disconnect(counting);
    }
    QStringList clientLogMessages() {
        QStringList out;
        for (const QString& line : text::readLines(clientLog))
            out << line.section(u'\t', 4);
        return out;
    }

    test::TempFolder serverDir;
    test::TempFolder clientDir;
    // clientDir is declared above this line, so its folder exists when the path is built.
    QString clientIni = clientDir.path(QStringLiteral("qelmClient.ini"));
    QString clientLog = clientDir.path(QStringLiteral("qelm_logFile.txt"));
    std::unique_ptr<test::ServerProcess> server;
    std::unique_ptr<test::TcpRelay> relay;
    int randam = 0; // time and random number tell one message from another
    FixedHostInfo host{u("PC01"), u("10.0.0.5"), u("00-1A-2B-3C-4D-5E")};
    // Two remote threads: calls carries the logic's and windows' calls, waits carries the held
    // waits.
    RemoteThread calls{u("calls")};
    RemoteThread waits{u("waits")};
    TClientLogic logic{calls, clientIni, SystemClock::instance(), host};
    RecordingView view;
    // Declared last, so everything it refers to is built first and outlives it.
    ClientController controller{logic, calls, waits, view};
};

} // namespace

TEST_F(ClientControllerTest, AdmittedStartShowsRecentMessagesAndLogsTheStart) {
    createServer();
    ASSERT_TRUE(server->start());
    post("営業", "", 2);
    // The message ten minutes back falls outside that window; of the three posts, only the own
    // group's two-minute-old one is shown.
    post("営業", "", 10); // older than the first request's five minutes
    post("総務", "", 1);  // another group

    startUp();
    // Start, log deletion, the connection with the server's port, then the PC check result, in
    // that order.
    EXPECT_EQ(clientLogMessages(),
              (QStringList{u("<QelmClient start>"), u("Log delete"),
                           u("connection OK [127.0.0.1/%1]").arg(server->port()),
                           u("PcCheck result:3")}));
    EXPECT_TRUE(logic.ClientStatus);
    EXPECT_FALSE(logic.networkError);
    EXPECT_EQ(logic.cc_LastPort, server->port());
    ASSERT_TRUE(eventually([&] { return !view.alerts.empty(); }));
    // A start that connects at once never changes the tray icon.
    EXPECT_TRUE(view.trayIcons.empty());
    EXPECT_EQ(view.entriesEnabled, true);
    ASSERT_EQ(view.alerts.size(), 1u);
    // The caption opens with the group in brackets, then a space and an ideographic space.
    EXPECT_TRUE(view.alerts[0].alert.caption.startsWith(u("[営業] \u3000")));
    EXPECT_EQ(view.alerts[0].displayTimeMs, 180000);

    // Asked again, the same record is not shown again.
    logic.lastDateTime = SystemClock::instance().nowValue() - datetime::seconds(600);
    poll();
    EXPECT_EQ(view.alerts.size(), 1u);
}

TEST_F(ClientControllerTest, AnOutageSwitchesTheTrayAndTheReturnBringsWhatWasMissedOnce) {
    createServer();
    ASSERT_TRUE(server->start());
    startUp();
    // The server is expected to stop with exit code 0.
    ASSERT_EQ(server->stop(), 0);

    poll();
    // The failure is handled asynchronously, so networkError is awaited rather than read at once.
    ASSERT_TRUE(eventually([&] { return logic.networkError; }));
    EXPECT_EQ(view.trayIcons, std::vector<int>{1});
    EXPECT_EQ(view.entriesEnabled, false);
    const DateTimeValue heldBack = logic.lastDateTime;
    poll(); // a second failing poll changes nothing more, and does not move the time on
    EXPECT_EQ(view.trayIcons, std::vector<int>{1});
    EXPECT_EQ(logic.lastDateTime, heldBack);

    ASSERT_TRUE(server->start());
    post("営業", "", 0); // posted during the outage
    poll();
    // Both must hold: the missed message shown and the error cleared.
    ASSERT_TRUE(eventually([&] { return !view.alerts.empty() && !logic.networkError; }));
    EXPECT_EQ(view.trayIcons, (std::vector<int>{1, 0}));
    EXPECT_EQ(view.entriesEnabled, true);
    poll();
    EXPECT_EQ(view.alerts.size(), 1u);
}

TEST_F(ClientControllerTest, MessagesMissedInAnOutageComeAsOneBatchMarkedAndEnteredAsShown) {
    createServer({}, true);
    ASSERT_TRUE(server->start());
    startUp();
    // In Cut mode the relay refuses connections, so the poll fails as if the server were down.
    relay->setMode(test::TcpRelay::Mode::Cut);
    poll();
    ASSERT_TRUE(eventually([&] { return logic.networkError; }));
    EXPECT_EQ(view.toolTip, u("Qelm クライアント（接続できません）"));
    for (int i = 0; i < 8; ++i)
        post(i % 2 ? "営業" : "全グループ", "", 0, i);
    relay->setMode(test::TcpRelay::Mode::Forward);
    poll();
    ASSERT_TRUE(eventually([&] { return !view.records.empty(); }));
    EXPECT_EQ(view.toolTip, u("Qelm クライアント（接続中）"));

    // All eight records reach the view in one showMessages call marked AfterOutage.
    ASSERT_EQ(view.records.size(), 8u) << "one batch, for the presenter to sum up";
    EXPECT_EQ(view.batches.back(), MessageBatch::AfterOutage);
    // As in the first test, the window is reopened to show the batch's records are not offered
    // again.
    logic.lastDateTime = SystemClock::instance().nowValue() - datetime::seconds(600);
    poll();
    EXPECT_EQ(view.records.size(), 8u) << "the batch's messages count as shown";
}

TEST_F(ClientControllerTest, RefusedAtStartThenAdmittedShowsTheRecoveryAlertOnce) {
    // With pcNameCheck on and no check file, the server refuses this PC.
    createServer("pcNameCheck=1\n");
    ASSERT_TRUE(server->start());
    startUp();
    ASSERT_EQ(view.alerts.size(), 1u);
    EXPECT_EQ(view.alerts[0].alert.caption, u("許可エラーです。（PC名未登録）"));
    EXPECT_EQ(view.alerts[0].alert.text, u("システム管理者に連絡してください\r\nPC Name : PC01"));
    // The refusal is a notice, not a message alert.
    EXPECT_FALSE(view.alerts[0].displayTimeMs.has_value());
    EXPECT_EQ(view.trayIcons, std::vector<int>{1});
    EXPECT_EQ(view.entriesEnabled, false);

    // A refusal repeated on the next poll shows no second notice.
    poll(); // still refused: nothing new
    EXPECT_EQ(view.alerts.size(), 1u);

    // Once the server's check file is written, the next poll is admitted and shows a recovery
    // alert with image 13.
    test::writeBytes(server->path(QStringLiteral("qelm_pccheck.txt")), "pc\r\n");
    poll();
    ASSERT_EQ(view.alerts.size(), 2u);
    EXPECT_TRUE(view.alerts[1].alert.caption.startsWith(u("許可復旧\u3000")));
    EXPECT_EQ(view.alerts[1].alert.image, 13);
    EXPECT_EQ(view.trayIcons, (std::vector<int>{1, 0}));
    EXPECT_EQ(view.entriesEnabled, true);
    poll();
    EXPECT_EQ(view.alerts.size(), 2u);
}

TEST_F(ClientControllerTest, CallsCarryTheSendTokenOfTheSettingsAndNameThisPc) {
    // Written into the server's folder before it is created, so the name check admits PC01 from
    // the start.
    test::writeBytes(serverDir.path(QStringLiteral("qelm_pccheck.txt")), "PC01\r\n");
    createServer("sendToken=合言葉\npcNameCheck=1\n");
    // The client's ini gets the same token as the server's settings.
    test::writeBytes(clientIni, test::readBytes(clientIni) + "SendToken=合言葉\n");
    ASSERT_TRUE(server->start());
    startUp();
    EXPECT_TRUE(view.alerts.empty()); // admitted
    // Through the thread the windows' calls take, after start-up set its connection up.
    const auto onCalls = [&](auto job) {
        std::optional<bool> answer;
        calls.post(&controller, job, [&answer](bool ok) { answer = ok; });
        EXPECT_TRUE(eventually([&] { return answer.has_value(); }));
        return answer.value_or(false);
    };
    const QStringList request{u("dateTime=2025/12/08 12:00:00"),
                              u("dataType=1"),
                              u("messageText=本文"),
                              u("level=3"),
                              u("randam=7"),
                              u("pcName=PC01")};
    EXPECT_TRUE(onCalls([&](RemoteCalls& r) { return r.registMessage(request); }));
    // A deletion names no PC of its own: the headers do.
    EXPECT_TRUE(onCalls([](RemoteCalls& r) {
        return r.deleteMessage(datetime::parse(u("2025/12/08 12:00:00")), 7);
    }));
    // No refusal in the server log shows both calls passed the token and name checks.
    EXPECT_FALSE(text::readLines(server->logPath()).join(QChar(u'\n')).contains(u("refused")));
}

TEST_F(ClientControllerTest, ServerDownAtStartIsRecoveredByTheFirstRequestThatReachesIt) {
    // Created but not started, so the connection test at start-up fails.
    createServer();
    startUp();
    EXPECT_TRUE(view.alerts.empty());
    EXPECT_EQ(view.trayIcons, std::vector<int>{1});
    EXPECT_EQ(view.entriesEnabled, false);
    EXPECT_TRUE(logic.networkError);
    // No connection or PC check lines are logged when the server cannot be reached.
    EXPECT_EQ(clientLogMessages(), (QStringList{u("<QelmClient start>"), u("Log delete")}));

    ASSERT_TRUE(server->start());
    // The first poll after the server starts admits the PC and shows the recovery alert.
    poll();
    ASSERT_TRUE(eventually([&] { return !view.alerts.empty(); }));
    ASSERT_EQ(view.alerts.size(), 1u);
    EXPECT_TRUE(view.alerts[0].alert.caption.startsWith(u("許可復旧\u3000")));
    EXPECT_EQ(view.trayIcons, (std::vector<int>{1, 0}));
    EXPECT_EQ(view.entriesEnabled, true);
}

// Driven by hand: each retry is called here as its timer would call it.
TEST_F(ClientControllerTest, AFailedWaitIsTriedAgainLaterAndLaterNeverAtOnce) {
    // The server is never started before the loop, so every wait fails.
    createServer();
    startUp();
    std::vector<int> delays;
    for (int i = 0; i < 4; ++i) {
        // After each failure a retry timer is armed; the loop reads its interval and then makes
        // the timer's call itself.
        ASSERT_TRUE(eventually([&] { return controller.retryTimer().isActive(); })) << i;
        EXPECT_FALSE(controller.waitOut()) << "nothing goes out before the delay";
        delays.push_back(controller.retryTimer().interval());
        controller.retryWait();
        EXPECT_FALSE(controller.retryTimer().isActive());
    }
    // Each failure doubles the delay: 1000, 2000, 4000, 8000 ms.
    EXPECT_EQ(delays, (std::vector<int>{1000, 2000, 4000, 8000}));
    EXPECT_EQ(view.trayIcons, std::vector<int>{1}) << "failing again changes nothing more";

    ASSERT_TRUE(eventually([&] { return controller.retryTimer().isActive(); }));
    ASSERT_TRUE(server->start());
    controller.retryWait();
    ASSERT_TRUE(eventually([&] { return !logic.networkError; }));
    EXPECT_EQ(view.trayIcons, (std::vector<int>{1, 0}));
    // A wait that succeeds resets the failure count to zero.
    EXPECT_EQ(controller.delivery().failures(), 0);
}

TEST_F(ClientControllerTest, KeywordsAndLevelsDecideWhatIsShownAndForHowLong) {
    createServer();
    ASSERT_TRUE(server->start());
    QByteArray ini = test::readBytes(clientIni);
    // The literal is split because "\x0cB" would read B as a further hex digit; split, the
    // keywords A and B are separated by a form feed.
    test::writeBytes(clientIni, ini + "Keyword=A\x0c"
                                      "B\n");
    startUp();
    // Start-up alerts are cleared so only this poll's alerts are counted.
    view.alerts.clear();

    post("営業", "C", 0, 0);       // own group, keyword not followed
    post("全グループ", "C", 0, 0); // all groups: shown whatever the keyword
    post("営業", "A", 0, 12);      // followed keyword
    // Thirty seconds back covers the three posts just made.
    logic.lastDateTime = SystemClock::instance().nowValue() - datetime::seconds(30);
    poll();
    ASSERT_TRUE(eventually([&] { return view.alerts.size() >= 2; }));
    // The own group's message with keyword C is dropped; the all-groups one and the keyword A one
    // remain, in posting order.
    ASSERT_EQ(view.alerts.size(), 2u);
    EXPECT_EQ(view.alerts[0].displayTimeMs, 10000);
    EXPECT_EQ(view.alerts[1].displayTimeMs, 3600000);

    view.alerts.clear();
    // Shown again as an Again batch, so the level 12 alert also gets 10000 ms.
    controller.reShow(); // shows again what was shown
    ASSERT_TRUE(eventually([&] { return view.alerts.size() >= 2; }));
    ASSERT_EQ(view.alerts.size(), 2u);
    EXPECT_EQ(view.alerts[1].displayTimeMs, 10000);
}

TEST_F(ClientControllerTest, EndIsLogged) {
    createServer();
    // Reads the ini so the log file name is known; no server is started.
    logic.iniFileRead();
    // true means the system is shutting down: a shutdown line before the end line; false logs the
    // end line only.
    controller.end(true);
    controller.end(false);
    EXPECT_EQ(clientLogMessages(),
              (QStringList{u("<Windows shutdown>"), u("<QelmClient end>"), u("<QelmClient end>")}));
}

TEST_F(ClientControllerTest, AnAcknowledgementThatCannotBeSentGoesOutOnceTheServerIsReachedAgain) {
    createServer({}, true);
    ASSERT_TRUE(server->start());
    startUp();
    // A poll before the post makes the server list this PC among the message's audience.
    poll(); // known to the server before the message comes: in its audience
    post("営業", "", 0, 12);
    ASSERT_TRUE(eventually([&] { return !view.records.empty(); }));
    const QString record = view.records.back();
    const std::optional<MessageKey> key = recordKey(record);
    ASSERT_TRUE(key);
    // Finds this PC's entry in the message's delivery list, by its MAC address, and returns its
    // read time, if any.
    const auto readHere = [&]() -> std::optional<DateTimeValue> {
        for (const DeliveryEntry& e : logic.getDeliveryList(*key).value_or(QList<DeliveryEntry>()))
            if (e.macAddr == host.macAddress({}))
                return e.read;
        return std::nullopt;
    };

    relay->setMode(test::TcpRelay::Mode::Cut);
    controller.acknowledge(record);
    // With the link cut, the acknowledgement is kept unsent instead of being dropped.
    ASSERT_TRUE(eventually([&] { return controller.unsentAcks().size() == 1; }));
    relay->setMode(test::TcpRelay::Mode::Forward);
    poll();
    // The next poll that reaches the server also sends the kept acknowledgement, which the server
    // then records as read.
    ASSERT_TRUE(eventually([&] { return readHere().has_value(); })) << "sent after the poll";
    EXPECT_TRUE(controller.unsentAcks().isEmpty());
}

// The ten minutes pass on a clock of the test's: the timer's call is made here.
TEST_F(ClientControllerTest, AfterA404AHeldWaitIsTriedAgainOnceTenMinutesHavePassed) {
    createServer({}, true);
    ASSERT_TRUE(server->start());
    // Every waitMessage request through the relay is answered 404.
    relay->answerNotFound("waitMessage");
    ManualClock clock(QDateTime::currentDateTime());
    // A second controller on the test's clock, sharing the fixture's logic, threads and view; the
    // fixture's own controller is never started.
    ClientController pushing{logic, calls, waits, view, clock};
    ASSERT_TRUE(pushing.startUp());
    ASSERT_TRUE(eventually([&] {
        // Polling mode, no poll out, and exactly one checkMessage request.
        return pushing.delivery().mode() == DeliveryState::Mode::Poll && !pushing.pollOut() &&
               relay->requests("checkMessage") == 1;
    })) << "the server's 404 turns to polling";
    EXPECT_TRUE(pushing.pushRetryTimer().isActive());
    EXPECT_EQ(pushing.pushRetryTimer().interval(), DeliveryState::kPushRetryMs);

    relay->answerNotFound({}); // the server has held waits again (upgraded, a proxy mended)
    // 599 seconds is one short of the retry delay.
    clock.advanceSecs(599);
    pushing.retryPush();
    EXPECT_FALSE(pushing.waitOut()) << "too early";
    // Too early, the retry rearms its timer instead of sending.
    EXPECT_TRUE(pushing.pushRetryTimer().isActive()) << "asked again later";
    // At 600 seconds the wait goes out again; the relay's second waitMessage request is this one.
    clock.advanceSecs(1);
    pushing.retryPush();
    EXPECT_TRUE(pushing.waitOut());
    ASSERT_TRUE(eventually([&] { return relay->requests("waitMessage") == 2; }));
    EXPECT_EQ(pushing.delivery().mode(), DeliveryState::Mode::Push);

    view.alerts.clear();
    post("営業", "", 0);
    ASSERT_TRUE(eventually([&] { return view.alerts.size() == 1; })) << "by the held wait";
    // The checkMessage count still at one shows the message came by the held wait, not by a poll.
    EXPECT_EQ(relay->requests("checkMessage"), 1);
    // Ended here, before the fixture's members it shares are destroyed.
    pushing.end(false);
}

TEST_F(ClientControllerTest, WithTwoServersTheToolTipNamesTheOneInUseAndFollowsItToTheOther) {
    test::TempFolder otherDir;
    // Two servers in separate folders; the ini written below names both, a first.
    test::ServerProcess a(serverDir.dir().path()), b(otherDir.dir().path());
    ASSERT_TRUE(a.start());
    ASSERT_TRUE(b.start());
    // This ini has no Port line and no GroupName: each host entry carries its own port.
    test::writeBytes(clientIni, "[qelmClient]\nHostName=127.0.0.1:" + QByteArray::number(a.port()) +
                                    ",127.0.0.1:" + QByteArray::number(b.port()) +
                                    "\nLogFileName=" + clientLog.toUtf8() + "\n");
    const auto naming = [](quint16 port) {
        return u("Qelm クライアント（接続中：127.0.0.1:%1）").arg(port);
    };
    startUp();
    EXPECT_EQ(view.toolTip, naming(a.port()));
    // A wait must be held at a before it is stopped, so that it is that wait which fails.
    ASSERT_TRUE(eventually([&] { return controller.waitOut(); }));

    EXPECT_EQ(a.stop(), 0);
    // The held wait fails; the one after it reaches the other server.
    ASSERT_TRUE(eventually([&] { return view.toolTip == naming(b.port()); }))
        << view.toolTip.toStdString();
    EXPECT_FALSE(logic.networkError);
}
