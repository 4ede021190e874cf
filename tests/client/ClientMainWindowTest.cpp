/*
 * Tests the client main window Tfm_Main: its tray menu and icon, alerts built from records and
 * notices, the read button and acknowledgements, the folding of an alert flood into a summary,
 * window placement, the start-up timers, the end lines, and behaviour against unreachable, silent,
 * relayed and real servers. MainWindowTest writes a settings file into a temporary folder, and
 * create() builds the window with a chosen clock, a fixed host, scripted dialogs and alerts whose
 * time moves only through advance(). MainWindowServerTest adds a real server process behind a TCP
 * relay, with helpers to post a message, run one poll and read back the server's read time. Slots
 * such as N1Click, Timer2Timer and startPollingTimer are called directly instead of waiting for
 * timers.
 */
#include "client/shell/ClientMainWindow.h"

#include "common/RecordCodec.h"
#include "platform/dialogs/Dialogs.h"
#include "platform/icons/MessageIcons.h"
#include "platform/text/TextFile.h"
#include "tests/support/FixedHostInfo.h"
#include "tests/support/ManualClock.h"
#include "tests/support/ScriptedDialogs.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TcpRelay.h"
#include "tests/support/TestFiles.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>
#include <map>

using namespace qelm;
using test::u;

namespace {

// Object names in menu order, so the tests check both which entries exist and their order.
QStringList objectNames(const QMenu& menu) {
    QStringList names;
    for (const QAction* a : menu.actions())
        names << a->objectName();
    return names;
}

// Looks the entry up by object name among the menu's children. It is null if no such entry exists.
QAction* action(QMenu& menu, const char* name) {
    return menu.findChild<QAction*>(QString::fromLatin1(name));
}

// A record of group 営業 at 12:00:0`second` with `level`.
QString record(int level, int second = 0, const char* text = "本文") {
    // Loose tab mode. The second is zero-padded to two digits (5 gives "12:00:05"), the keyword is
    // empty and the level is the seventh field, so the level also chooses the alert's picture and
    // button.
    return tabJoin({kRecordMarker, u("2025/12/08 12:00:%1").arg(second, 2, 10, QChar(u'0')), u("1"),
                    u(text), u("営業"), QString(), QString::number(level), u("42"), u("PC01"),
                    QString(), QString(), u("山田")},
                   TabMode::Loose);
}

// A main window on a settings file of the test's, with a fixed identity, alerts that move only
// when told and error reports that are recorded.
class MainWindowTest : public ::testing::Test {
protected:
    // The settings name a loopback host, the group 営業 used by the test records and the fixture's
    // log path. Extra lines such as Port or CheckInterval are appended after these.
    void writeSettings(const QByteArray& lines) {
        test::writeBytes(iniPath, "[qelmClient]\nHostName=127.0.0.1\nGroupName=営業\nLogFileName=" +
                                      logPath.toUtf8() + "\n" + lines);
    }
    // A client whose server does not answer unless `port` is given.
    Tfm_Main& create(const Clock& clock = SystemClock::instance(), quint16 port = 0,
                     const QByteArray& settings = {}) {
        // A port of 0 takes a free loopback port on which nothing listens, so every call fails to
        // connect.
        writeSettings("Port=" + QByteArray::number(port ? port : test::freeLoopbackPort()) + "\n" +
                      settings);
        // With manual alert time no alert appears, times out or hides until the test calls
        // advance().
        main = std::make_unique<Tfm_Main>(Tfm_Main::Options{
            .iniPath = iniPath,
            .clock = &clock,
            .host = &host,
            .dialogs = &dialogs,
            .alertTime = AlertWindowManager::TimeSource::Manual,
        });
        return *main;
    }
    // The message part of each log line: everything after the fourth tab, skipping time, name, IP
    // and MAC.
    QStringList logMessages() const {
        QStringList out;
        for (const QString& line : text::readLines(logPath))
            out << line.section(u'\t', 4);
        return out;
    }

    test::TempFolder folder;
    QString iniPath = folder.path(u("qelmClient.ini"));
    QString logPath = folder.path(u("qelm_logFile.txt"));
    FixedHostInfo host{u("PC01"), u("10.0.0.5"), u("00-1A-2B-3C-4D-5E")};
    ScriptedDialogs dialogs;
    std::unique_ptr<Tfm_Main> main;
};

TEST_F(MainWindowTest, TrayMenuEntriesFollowTheConnectionState) {
    Tfm_Main& w = create();
    // The tray menu's entries in order: 再表示, history, send, settings, end.
    EXPECT_EQ(objectNames(w.PopupMenu1()), (QStringList{"N6", "N1", "N2", "N3", "N4"}));
    QStringList captions;
    for (const QAction* a : w.PopupMenu1().actions())
        captions << a->text();
    EXPECT_EQ(captions, (QStringList{u("再表示 [1時間]"), u("履歴表示"), u("メッセージ送信"),
                                     u("設定"), u("終了")}));
    EXPECT_EQ(w.trayIcon().contextMenu(), &w.PopupMenu1());

    // The connection state switches only the three message entries. Settings and end stay usable
    // either way, so a user can still fix the server or quit.
    for (const bool enabled : {false, true}) {
        w.setMessageEntriesEnabled(enabled);
        for (const char* name : {"N6", "N1", "N2"})
            EXPECT_EQ(action(w.PopupMenu1(), name)->isEnabled(), enabled) << name;
        for (const char* name : {"N3", "N4"})
            EXPECT_TRUE(action(w.PopupMenu1(), name)->isEnabled()) << name;
    }
}

TEST_F(MainWindowTest, TrayShowsThePictureOfItsIndex) {
    Tfm_Main& w = create();
    // Going 1, 0, 1 shows the index switches both ways, not just away from a default.
    for (const int index : {1, 0, 1}) {
        w.setTrayIcon(index);
        EXPECT_EQ(w.trayIconIndex(), index);
        EXPECT_EQ(w.trayIcon().icon().pixmap(MessageIcons::kTraySize).toImage(),
                  MessageIcons::tray(index).toImage())
            << index;
    }
}

TEST_F(MainWindowTest, ANoticeKeepsTheDisplayTimeLastSetAndAMessageSetsItsOwn) {
    Tfm_Main& w = create();
    // A notice of level 13. Its display time is not set by the notice itself.
    const AlertContent notice{u("許可復旧\u30002025/12/08 12:00:00"), u("本文"), 13};
    w.showNotice(notice);
    w.showMessages({record(3)}, MessageBatch::New);
    w.showNotice(notice);
    const QList<AlertWindow*> windows = w.alertManager().windows();
    ASSERT_EQ(windows.size(), 3);
    // A notice shown first keeps the alert manager's start value of 10 s. The message sets 180 s,
    // and the later notice keeps that last value.
    EXPECT_EQ(windows[0]->timing().displayTime, 10000); // the start value
    EXPECT_EQ(windows[1]->timing().displayTime, 180000);
    EXPECT_EQ(windows[2]->timing().displayTime, 180000);
    // The caption is "[group] ", then an ideographic space before the date-time and before the
    // sender, with the empty keyword leaving nothing between.
    EXPECT_EQ(windows[1]->currentMessage().caption,
              u("[営業] \u30002025/12/08 12:00:00\u3000山田"));
    EXPECT_EQ(windows[1]->currentMessage().imageIndex, 3);
}

TEST_F(MainWindowTest, CopyPutsTheTextOfThatAlertOnTheClipboard) {
    Tfm_Main& w = create();
    w.showNotice({u("[営業] A\u3000t\u3000s"), u("一つ目"), 0});
    w.showNotice({u("[営業] B\u3000t\u3000s"), u("二つ目\r\n二行目"), 0});
    // Both alerts finish coming into view, so their buttons can be clicked.
    w.alertManager().advance(AlertWindowManager::kShowDuration);
    // Pre-filled so that the expected text can only come from the copy.
    QGuiApplication::clipboard()->setText(u("before"));

    AlertWindow* second = w.alertManager().windows().at(1);
    QTest::mouseClick(second->dropDownButton(), Qt::LeftButton);
    EXPECT_TRUE(w.PopupMenu2().isVisible());
    ASSERT_EQ(objectNames(w.PopupMenu2()), QStringList{"N5"});
    EXPECT_EQ(w.PopupMenu2().actions().first()->text(), u("コピー"));
    // The menu is hidden before the entry fires, yet the copy still takes the alert it was opened
    // from, not the first one.
    w.PopupMenu2().hide();
    w.PopupMenu2().actions().first()->trigger();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), u("二つ目\r\n二行目"));
}

TEST_F(MainWindowTest, AClickOnTheSummaryAlertOpensTheHistory) {
    Tfm_Main& w = create();
    QWidget history;
    history.resize(400, 300);
    // Only the history window is given; the other two slots are empty.
    w.setWindows({&history, nullptr, nullptr});
    QStringList records;
    for (int i = 0; i < 8; ++i)
        records << record(i, i);
    w.showMessages({record(3, 59)}, MessageBatch::New);
    // Eight messages after an outage become one summary alert, "未読メッセージ8件", next to the one new
    // message's own alert.
    w.showMessages(records, MessageBatch::AfterOutage);
    w.alertManager().advance(AlertWindowManager::kShowDuration);
    const QList<AlertWindow*> alerts = w.alertManager().windows();
    ASSERT_EQ(alerts.size(), 2);
    EXPECT_EQ(alerts[1]->currentMessage().caption, u("未読メッセージ8件"));

    QTest::mouseClick(alerts[0], Qt::LeftButton); // a message's own alert opens nothing
    EXPECT_FALSE(history.isVisible());
    QTest::mouseClick(alerts[1], Qt::LeftButton);
    EXPECT_TRUE(history.isVisible());
    QTest::mouseClick(alerts[1], Qt::LeftButton); // a second click leaves it open
    EXPECT_TRUE(history.isVisible());
}

// The read button appears exactly for levels 12 to 15. Levels -1, 0, 3, 11 and 16 are its
// neighbours on both sides and the ends of the range.
TEST_F(MainWindowTest, OnlyAlertsOfLevelsTwelveToFifteenCarryTheReadButton) {
    Tfm_Main& w = create();
    for (const int level : {-1, 0, 3, 11, 12, 13, 14, 15, 16}) {
        w.showMessages({record(level)}, MessageBatch::New);
        const QPushButton* button = w.alertManager().windows().constLast()->messageButton();
        const bool important = level >= 12 && level <= 15;
        ASSERT_EQ(button != nullptr, important) << level;
        if (button) {
            EXPECT_EQ(button->text(), u("確認しました")) << level;
        }
    }
    // The alerts that are no message's carry none.
    w.showNotice({u("許可復旧\u3000t"), u("x"), 13});
    QStringList many;
    for (int i = 0; i < 6; ++i)
        many << record(11, i);
    // Six level-11 messages after an outage fold into one summary. With the notice, that makes the
    // two alerts after the nine message alerts.
    w.showMessages(many, MessageBatch::AfterOutage);
    // Skips the nine message alerts shown in the loop above.
    const QList<AlertWindow*> rest = w.alertManager().windows().mid(9);
    ASSERT_EQ(rest.size(), 2);
    for (AlertWindow* alert : rest)
        EXPECT_EQ(alert->messageButton(), nullptr);
}

// A flood of alerts: the queue holds a hundred; the oldest fold into one summary that opens
// the history, and every important one keeps its own alert with its button.
TEST_F(MainWindowTest, AFloodOfAlertsFoldsIntoASummaryAndKeepsTheImportantOnes) {
    Tfm_Main& w = create();
    QWidget history;
    w.setWindows({&history, nullptr, nullptr});
    // Each flood record has its own time (minute and second from i) and its own randam i, so no
    // two are equal.
    const auto record = [](int i, int level) {
        return u("■\t2025/12/08 12:%1:%2\t1\t本文\t営業\t\t%3\t%4\tPC01\t\t\t山田")
            .arg(i / 60 % 60, 2, 10, QChar(u'0'))
            .arg(i % 60, 2, 10, QChar(u'0'))
            .arg(level)
            .arg(i);
    };
    // Two hundred more than the waiting queue can hold, so folding must happen.
    const int flood = Tfm_Main::kMaxWaitingAlerts + 200;
    int important = 0;
    for (int i = 0; i < flood; ++i) {
        // Every twentieth message is important (level 12), and it must keep its own alert however
        // many fold.
        const int level = i % 20 == 0 ? 12 : 3;
        important += level == 12 ? 1 : 0;
        const QString r = record(i, level);
        w.showMessages({r}, MessageBatch::New);
    }
    AlertWindowManager& alerts = w.alertManager();
    const QList<AlertWindow*> waiting = alerts.waitingWindows();
    EXPECT_EQ(waiting.size(), Tfm_Main::kMaxWaitingAlerts);
    int withButton = 0;
    for (const AlertWindow* a : alerts.windows())
        withButton += a->messageButton() ? 1 : 0;
    EXPECT_EQ(withButton, important) << "none of the important ones folded";

    // The count leaves out the three alerts on screen and the ninety-nine waiting behind the
    // summary.
    ASSERT_EQ(waiting.front()->currentMessage().caption,
              u("未読メッセージ%1件").arg(flood - 3 - 99))
        << "every folded one counted, the summary standing first";
    const QStringList lines = waiting.front()->currentMessage().text.split(u("\r\n"));
    ASSERT_EQ(lines.size(), 4) << "the newest three captions and the count of the rest";
    // The summary text is the newest three folded captions and then "ほか" with the count of the
    // rest, which is the folded count less those three.
    EXPECT_EQ(lines[3], u("ほか %1件").arg(flood - 3 - 99 - 3));
    // The summary takes the longest display time of what it folded, here the messages' 180 s.
    EXPECT_EQ(waiting.front()->timing().displayTime, 180000) << "as long as its most lasting";

    // It comes forward (the three on screen step aside) and opens the history.
    for (int ms = 0; ms < 12000 && !alerts.shownWindows().contains(waiting.front()); ms += 100)
        alerts.advance(100);
    ASSERT_TRUE(alerts.shownWindows().contains(waiting.front()));
    alerts.advance(AlertWindowManager::kShowDuration);
    QTest::mouseClick(waiting.front(), Qt::LeftButton);
    EXPECT_TRUE(history.isVisible());
    // Closes every alert and runs the deferred deletes, so the windows are gone before the fixture
    // destroys the main window.
    w.alertManager().closeAll();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST_F(MainWindowTest, LosingActivationClosesAllAlertsIncludingWaitingOnes) {
    Tfm_Main& w = create();
    QList<QPointer<AlertWindow>> raised;
    for (int i = 0; i < 5; ++i)
        raised << QPointer(w.alertManager().show(QString::number(i), u("t"), 0));
    ASSERT_EQ(w.alertManager().waitingWindows().size(), 2);

    // The platform's notices, as the application becomes active and then loses activation.
    Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationActive);
    // Becoming active closes nothing.
    EXPECT_EQ(w.alertManager().windows().size(), 5);
    Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationInactive);
    EXPECT_TRUE(w.alertManager().windows().isEmpty());
    // After the deferred deletes the QPointers are null, so the alerts were deleted, not just
    // hidden.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    for (const QPointer<AlertWindow>& alert : raised)
        EXPECT_TRUE(alert.isNull());
}

TEST(WindowPlacement, FollowsTheScreenSize) {
    struct Case {
        TrayWindowKind kind;
        QSize screen, window;
        QRect expected;
    };
    // A history window is put 30 px from the right edge with its top at half the screen height
    // (767 / 2 gives 383), keeping its width. The send window goes to the top right and settings
    // to the top left, each 30 px in.
    const Case cases[] = {
        {TrayWindowKind::History, {1920, 1080}, {600, 300}, {1290, 540, 600, 470}},
        {TrayWindowKind::History, {1366, 767}, {600, 300}, {736, 383, 600, 313}},
        {TrayWindowKind::Send, {1920, 1080}, {500, 420}, {1390, 30, 500, 420}},
        {TrayWindowKind::Settings, {1920, 1080}, {420, 360}, {30, 30, 420, 360}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(windowPlacement(c.kind, c.screen, c.window), c.expected)
            << static_cast<int>(c.kind) << " on " << c.screen.width() << "x" << c.screen.height();
    }
}

TEST_F(MainWindowTest, TrayEntriesShowOrHideTheirWindowAtItsPlace) {
    Tfm_Main& w = create();
    QWidget history, send, settings;
    for (QWidget* window : {&history, &send, &settings})
        window->resize(400, 300);
    w.setWindows({&history, &send, &settings});
    const QSize screen = QGuiApplication::primaryScreen()->size();

    struct Entry {
        void (Tfm_Main::*click)();
        QWidget* window;
        TrayWindowKind kind;
    };
    const Entry entries[] = {{&Tfm_Main::N1Click, &history, TrayWindowKind::History},
                             {&Tfm_Main::N2Click, &send, TrayWindowKind::Send},
                             {&Tfm_Main::N3Click, &settings, TrayWindowKind::Settings}};
    // Where the window's frame belongs, given the frame's size as it is now.
    const auto placed = [&](const Entry& e) {
        // Placement is computed on the frame size, decorations included, because frameGeometry is
        // what is compared.
        return windowPlacement(e.kind, screen, e.window->frameGeometry().size());
    };
    for (const Entry& e : entries) {
        (w.*e.click)();
        EXPECT_TRUE(e.window->isVisible());
        EXPECT_EQ(e.window->frameGeometry(), placed(e));

        // After the user has moved the window, hiding it and showing it again puts it back at its
        // computed place, not where the user left it.
        e.window->move(5, 5); // moved by the user
        (w.*e.click)();
        EXPECT_FALSE(e.window->isVisible());
        (w.*e.click)();
        EXPECT_TRUE(e.window->isVisible());
        EXPECT_EQ(e.window->frameGeometry(), placed(e)) << "put back at its place";
    }
    // Each entry toggles its own window only.
    EXPECT_TRUE(history.isVisible() && send.isVisible() && settings.isVisible());
}

TEST_F(MainWindowTest, HistoryWindowOnAFullHdScreen) {
    QWidget history;
    history.resize(600, 300);
    // Calls the free toggle function directly with a given screen size, independent of the real
    // screen.
    toggleTrayWindow(&history, TrayWindowKind::History, {1920, 1080});
    const QRect frame = history.frameGeometry();
    EXPECT_EQ(frame.top(), 540);
    EXPECT_EQ(frame.height(), 470);
    // Right margin of 30 px: right() is the last pixel, hence the +1.
    EXPECT_EQ(1920 - (frame.right() + 1), 30);
    toggleTrayWindow(&history, TrayWindowKind::History, {1920, 1080});
    EXPECT_FALSE(history.isVisible());
}

// The polling timer starts on the next quarter-minute boundary and ticks one interval later;
// the wait does not block.
TEST_F(MainWindowTest, PollingTimerStartsAfterTheQuarterMinuteWait) {
    struct Case {
        QTime now;
        int checkInterval;
        int waitMs;
        int timer2Ms; // 0: never ticks
    };
    // 10:00:07.250 waits 7750 ms to 10:00:15, and 10:00:59.999 waits 1 ms. Exactly on a boundary
    // the wait is a full 15000 ms, not zero. CheckInterval is in seconds, times 1000 for Timer2,
    // and 0 never starts it.
    const Case cases[] = {
        {QTime(10, 0, 7, 250), 30, 7750, 30000},
        {QTime(10, 0, 59, 999), 15, 1, 15000},
        {QTime(10, 0, 0, 0), 0, 15000, 0},
    };
    for (const Case& c : cases) {
        ManualClock clock(QDateTime(QDate(2025, 12, 8), c.now));
        Tfm_Main& w =
            create(clock, 0, "CheckInterval=" + QByteArray::number(c.checkInterval) + "\n");
        w.FormCreate();
        EXPECT_TRUE(w.checkWaitTimer().isActive());
        EXPECT_TRUE(w.checkWaitTimer().isSingleShot());
        EXPECT_EQ(w.checkWaitTimer().interval(), c.waitMs) << c.now.toString().toStdString();
        EXPECT_FALSE(w.Timer2().isActive());
        // Timer1 runs every 180 s from FormCreate on, independent of the quarter-minute wait.
        EXPECT_TRUE(w.Timer1().isActive());
        EXPECT_EQ(w.Timer1().interval(), 180000);

        w.startPollingTimer(); // the wait is over
        EXPECT_EQ(w.Timer2().isActive(), c.timer2Ms > 0);
        if (c.timer2Ms > 0) {
            EXPECT_EQ(w.Timer2().interval(), c.timer2Ms);
        }
    }
}

TEST_F(MainWindowTest, UnreachableServerAtStartShowsTheFailureState) {
    Tfm_Main& w = create();
    w.FormCreate();
    EXPECT_EQ(w.trayIcon().toolTip(), u("Qelm クライアント"));
    // The failure state arrives asynchronously, since the connection test runs off the interface
    // thread.
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.trayIconIndex() == 1; }));
    EXPECT_EQ(w.trayIcon().toolTip(), u("Qelm クライアント（接続できません）"));
    EXPECT_FALSE(action(w.PopupMenu1(), "N1")->isEnabled());
    EXPECT_TRUE(w.alertManager().windows().isEmpty());
    EXPECT_TRUE(w.clientLogic().networkError);
    // Only the start line and the log purge line. No connection line is written when the server
    // cannot be reached.
    EXPECT_EQ(logMessages(), (QStringList{u("<QelmClient start>"), u("Log delete")}));
}

// Every remote call runs off the interface thread: with a server that takes connections in
// and never answers, a timer on that thread keeps firing while the connection test hangs and
// while a window's call waits behind it, and quitting ends that call at once.
TEST_F(MainWindowTest, AServerThatNeverAnswersHoldsUpNeitherTheTimersNorTheEnd) {
    test::TcpRelay silent(test::freeLoopbackPort());
    // The relay accepts connections and never answers, so every call to it hangs.
    silent.setMode(test::TcpRelay::Mode::Silent);
    Tfm_Main& w = create(SystemClock::instance(), silent.port());
    w.FormCreate();
    // The start-up connection test has reached the relay and now hangs.
    ASSERT_TRUE(QTest::qWaitFor([&] { return silent.requests("getDateTime") > 0; }))
        << "the connection test is held";

    constexpr int kTicks = 20;
    int ticks = 0;
    QElapsedTimer sinceQuit;
    QTimer probe;
    probe.setInterval(10);
    // A 10 ms timer on the interface thread. Its ticks during the blocking-looking call below
    // prove that events keep being processed while that call waits.
    QObject::connect(&probe, &QTimer::timeout, [&] {
        if (++ticks == kTicks) {
            sinceQuit.start();
            w.N4Click(); // 終了 from the tray while the call below still waits
        }
    });
    probe.start();
    QString groups = u("kept");
    // Waits behind the hung connection test. The quit ends it, and it leaves the list untouched.
    w.clientLogic().getGroupName(groups); // the settings window's call
    EXPECT_GE(ticks, kTicks);
    ASSERT_TRUE(sinceQuit.isValid());
    // The call returned within a second of the quit instead of waiting for a timeout.
    EXPECT_LT(sinceQuit.elapsed(), 1000);
    EXPECT_EQ(groups, u("kept"));
    EXPECT_EQ(logMessages().last(), u("<QelmClient end>"));
}

// The settings window's OK points the client at another server: the wait held at the old
// one is given up at once and the next goes to the new one.
TEST_F(MainWindowTest, AfterTheSettingsPointAtAnotherServerTheWaitGoesThere) {
    test::TempFolder folderA;
    test::TempFolder folderB;
    test::ServerProcess a{folderA.dir().path()};
    test::ServerProcess b{folderB.dir().path()};
    ASSERT_TRUE(a.start());
    ASSERT_TRUE(b.start());
    Tfm_Main& w = create(SystemClock::instance(), a.port());
    w.FormCreate();
    // Start-up has finished its first exchange with server a.
    ASSERT_TRUE(QTest::qWaitFor([&] { return logMessages().contains(u("PcCheck result:3")); }));
    // A held wait is now outstanding at server a, the one that must be given up.
    ASSERT_TRUE(w.controller().waitOut());

    // The port is changed and the client reconnected before serverChanged is called, so the next
    // wait goes to server b.
    w.clientLogic().cc_Port = b.port();
    ASSERT_TRUE(w.clientLogic().reconnect(true));
    w.serverChanged();
    test::PostedMessage message;
    message.dateTime = datetime::format(SystemClock::instance().nowValue());
    message.text = u("新しいサーバー");
    ASSERT_EQ(test::postMessage(b.port(), message).status, 200);
    // Far sooner than the old server's wait would have ended by itself.
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.alertManager().windows().size() == 1; }, 5000));
    EXPECT_EQ(w.alertManager().windows()[0]->currentMessage().text, u("新しいサーバー"));
}

TEST_F(MainWindowTest, ALogThatCannotBeWrittenIsReportedAndEndsStartUp) {
    logPath = folder.path(u("missing/qelm_logFile.txt"));
    Tfm_Main& w = create();
    w.FormCreate();
    ASSERT_EQ(dialogs.texts(ScriptedDialogs::Kind::Error).size(), 1);
    // Start-up stops at the log error: the quarter-minute wait is never armed. Timer1 still runs
    // and the entries stay enabled because no connection failure was recorded.
    EXPECT_FALSE(w.checkWaitTimer().isActive());
    EXPECT_TRUE(w.Timer1().isActive());
    EXPECT_TRUE(action(w.PopupMenu1(), "N1")->isEnabled());
}

TEST_F(MainWindowTest, EndLinesForQuitAndForTheEndOfTheSession) {
    struct Case {
        void (Tfm_Main::*end)();
        QStringList lines;
    };
    const Case cases[] = {
        {&Tfm_Main::N4Click, {u("<QelmClient end>")}},
        {&Tfm_Main::WMQueryEndSession, {u("<Windows shutdown>"), u("<QelmClient end>")}},
    };
    for (const Case& c : cases) {
        Tfm_Main& w = create();
        w.FormCreate();
        // The log is removed after start-up, so only the end lines remain to compare.
        QFile::remove(logPath);
        QSignalSpy ended(&w, &Tfm_Main::ended);
        (w.*c.end)();
        (w.*c.end)(); // a second request finds the program ending
        EXPECT_EQ(ended.size(), 1);
        EXPECT_EQ(logMessages(), c.lines);
    }
}

// The client against a real server behind a relay that answers 404 to waitMessage, as a
// server without held waits does: start-up, quarter-minute polls that bring a message, an
// outage and the return of the server.
class MainWindowServerTest : public MainWindowTest {
protected:
    void post(const char* keyword, int randam, int level = 3) {
        test::PostedMessage message;
        message.level = level;
        message.dateTime = datetime::format(SystemClock::instance().nowValue());
        // The exact date-time text is kept by randam, because readTime must send it back to
        // identify the message.
        posted[randam] = message.dateTime;
        // The form feed is the line break that alerts show as CRLF.
        message.text = u("会議は15時から\x0c会議室A");
        message.group = u("営業");
        message.keyword = u(keyword);
        message.randam = randam;
        const test::HttpReply r = test::postMessage(server.port(), message);
        ASSERT_EQ(r.status, 200) << r.body.toStdString();
    }
    // One tick of the polling timer, and its poll handled.
    void tick(Tfm_Main& w) {
        // No poll may be outstanding before the tick, or the check after it would prove nothing.
        ASSERT_FALSE(w.controller().pollOut());
        w.Timer2Timer();
        ASSERT_TRUE(w.controller().pollOut()) << "the tick polls";
        ASSERT_TRUE(QTest::qWaitFor([&] { return !w.controller().pollOut(); }));
    }

    // The read time the server gives for this PC and the message of `randam` (empty: not
    // read); nullopt when the list cannot be had.
    std::optional<QString> readTime(int randam) {
        // The date-time goes as a double with 17 significant digits, enough to keep it exact so
        // the server finds the message.
        const QByteArray body = "{\"_parameters\":[" +
                                QByteArray::number(datetime::parse(posted.at(randam)), 'g', 17) +
                                "," + QByteArray::number(randam) + "]}";
        const test::HttpReply r = test::postJson(server.port(), "getDeliveryList", body);
        if (r.status != 200)
            return std::nullopt;
        const QString text = QString::fromUtf8(r.body);
        // The answer lists each PC with macAddr= and read=. This looks up this host's entry and
        // takes its read value up to the JSON-escaped \r\n.
        const QString mine = u("macAddr=") + host.macAddress({});
        const qsizetype at = text.indexOf(mine);
        if (at < 0)
            return std::nullopt;
        const qsizetype read = text.indexOf(u("read="), at) + 5;
        return text.mid(read, text.indexOf(u("\\r\\n"), read) - read);
    }

    test::TempFolder serverFolder;
    test::ServerProcess server{serverFolder.dir().path()};
    // Forwards to the server's port. Each test starts the server itself.
    test::TcpRelay relay{server.port()};
    std::map<int, QString> posted; // date-time text by randam
};

TEST_F(MainWindowServerTest, AlertsTheUserHasSeenAreAcknowledgedThoseTimedOutAreNot) {
    ASSERT_TRUE(server.start());
    Tfm_Main& w = create(SystemClock::instance(), relay.port());
    w.FormCreate();
    ASSERT_TRUE(QTest::qWaitFor([&] { return relay.requests("waitMessage") >= 1; }));
    // A poll answered: the server knows this PC before the messages come (their audience).
    w.controller().CheckMsg();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w.controller().pollOut(); }));
    post("", 101, 12); // important: carries the button
    post("", 102, 3);  // clicked
    post("", 103, 0);  // left to time out
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.alertManager().windows().size() == 3; }));
    const QList<AlertWindow*> alerts = w.alertManager().windows();
    const auto alertOf = [&](int randam) {
        for (AlertWindow* a : alerts)
            if (a->currentMessage().data.toString().contains(u("\t%1\t").arg(randam)))
                return a;
        return static_cast<AlertWindow*>(nullptr);
    };
    ASSERT_TRUE(alertOf(101) && alertOf(102) && alertOf(103));
    ASSERT_NE(alertOf(101)->messageButton(), nullptr);
    w.alertManager().advance(AlertWindowManager::kShowDuration);

    // The 10-second alert times out first: not read.
    AlertWindow* unseen = alertOf(103);
    // Past the level-0 alert's 10 s and its hide time, so it times out without being clicked.
    w.alertManager().advance(10000 + AlertWindowManager::kHideDuration);
    EXPECT_FALSE(w.alertManager().windows().contains(unseen));
    QTest::mouseClick(alertOf(101)->messageButton(), Qt::LeftButton);
    // Clicking the body counts as seen. The close button afterwards sends no second
    // acknowledgement.
    QTest::mouseClick(alertOf(102), Qt::LeftButton);
    QTest::mouseClick(alertOf(102)->closeButton(), Qt::LeftButton); // seen already

    ASSERT_TRUE(QTest::qWaitFor([&] {
        return !readTime(101).value_or(QString()).isEmpty() &&
               !readTime(102).value_or(QString()).isEmpty();
    })) << "the acknowledgements reach the server";
    // An empty read time means delivered but not read, unlike nullopt, which means no entry for
    // this PC.
    EXPECT_EQ(readTime(103), QString()) << "delivered, not read";
    // Exactly two acknowledgements: the button and the body click. The time-out sends none.
    EXPECT_EQ(relay.requests("ackMessage"), 2);
}

// The alerts' time is driven here, as their timer would drive it.
TEST_F(MainWindowServerTest, BehindThreeImportantAlertsANewMessageIsOnScreenWithinTwoSeconds) {
    ASSERT_TRUE(server.start());
    Tfm_Main& w = create(SystemClock::instance(), relay.port());
    w.FormCreate();
    ASSERT_TRUE(QTest::qWaitFor([&] { return relay.requests("waitMessage") >= 1; }));
    AlertWindowManager& alerts = w.alertManager();
    for (const int randam : {201, 202, 203})
        post("", randam, 12);
    ASSERT_TRUE(QTest::qWaitFor([&] { return alerts.windows().size() == 3; }));
    const QList<AlertWindow*> important = alerts.windows();
    // All three important alerts have been on screen for a minute, and none has been read.
    alerts.advance(AlertWindowManager::kShowDuration + 60000);

    post("", 204, 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return alerts.windows().size() == 4; }));
    AlertWindow* fresh = alerts.windows().back();
    // The new message waits behind them, and the badge counts it.
    EXPECT_EQ(alerts.queueBadge().text(), u("+1"));
    int took = 0;
    // 100 ms steps up to 2 s, until the new alert is visible with some height.
    for (; took <= 2000 && !(fresh->isVisible() && fresh->visibleHeight() > 0); took += 100)
        alerts.advance(100);
    EXPECT_LE(took, 2000);
    // The oldest important alert steps aside to the waiting queue instead of closing.
    EXPECT_FALSE(important[0]->isVisible());
    EXPECT_TRUE(alerts.waitingWindows().contains(important[0])) << "it comes back later";
    QCoreApplication::processEvents();
    EXPECT_EQ(relay.requests("ackMessage"), 0) << "stepping aside is not reading";
}

TEST_F(MainWindowServerTest, WithoutHeldWaitsTheTimerPollsAndTheTrayFollowsTheServer) {
    ASSERT_TRUE(server.start());
    // The relay answers 404 to waitMessage, so the client must fall back to polling with
    // checkMessage.
    relay.answerNotFound("waitMessage");
    // Keyword=A means a message with keyword B is not followed.
    Tfm_Main& w = create(SystemClock::instance(), relay.port(), "Keyword=A\n");
    w.FormCreate();
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return relay.requests("checkMessage") == 1 && !w.controller().pollOut();
    })) << "the first poll follows the server's 404";
    // The held wait is tried once and not again while polling.
    EXPECT_EQ(relay.requests("waitMessage"), 1);
    EXPECT_EQ(w.controller().delivery().mode(), DeliveryState::Mode::Poll);
    EXPECT_EQ(logMessages(), (QStringList{u("<QelmClient start>"), u("Log delete"),
                                          u("connection OK [127.0.0.1/%1]").arg(relay.port()),
                                          u("PcCheck result:3")}));
    EXPECT_EQ(w.trayIconIndex(), 0);
    EXPECT_TRUE(action(w.PopupMenu1(), "N6")->isEnabled());
    EXPECT_TRUE(w.alertManager().windows().isEmpty());
    // The quarter-minute wait is armed; on the real clock it may have run out already when
    // the start-up fell just before a quarter minute.
    EXPECT_TRUE(w.checkWaitTimer().isActive() || w.Timer2().isActive());
    w.startPollingTimer(); // the quarter-minute wait is over
    // 30 s, since these settings give no CheckInterval.
    EXPECT_EQ(w.Timer2().interval(), 30000);

    post("B", 1); // own group, a keyword this client does not follow
    post("", 2);
    tick(w);
    EXPECT_EQ(relay.requests("checkMessage"), 2);
    const QList<AlertWindow*> alerts = w.alertManager().windows();
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_TRUE(alerts[0]->currentMessage().caption.startsWith(u("[営業] \u3000")));
    EXPECT_TRUE(alerts[0]->currentMessage().caption.endsWith(u("\u3000山田")));
    EXPECT_EQ(alerts[0]->currentMessage().text, u("会議は15時から\r\n会議室A"));
    EXPECT_EQ(alerts[0]->currentMessage().imageIndex, 3);
    EXPECT_EQ(alerts[0]->timing().displayTime, 180000);
    EXPECT_EQ(relay.requests("waitMessage"), 1) << "no wait is tried again";

    // Cut makes the next poll fail: failure icon, and the message entries disabled with settings
    // still usable.
    relay.setMode(test::TcpRelay::Mode::Cut);
    tick(w);
    EXPECT_EQ(w.trayIconIndex(), 1);
    EXPECT_EQ(w.trayIcon().icon().pixmap(MessageIcons::kTraySize).toImage(),
              MessageIcons::tray(MessageIcons::TrayFailure).toImage());
    for (const char* name : {"N6", "N1", "N2"})
        EXPECT_FALSE(action(w.PopupMenu1(), name)->isEnabled()) << name;
    EXPECT_TRUE(action(w.PopupMenu1(), "N3")->isEnabled());

    relay.setMode(test::TcpRelay::Mode::Forward);
    // Posted while the client saw the outage, and shown once on the first successful tick.
    post("", 3); // posted during the outage
    const int polls = relay.requests("checkMessage");
    tick(w);
    EXPECT_EQ(w.trayIconIndex(), 0);
    for (const char* name : {"N6", "N1", "N2"})
        EXPECT_TRUE(action(w.PopupMenu1(), name)->isEnabled()) << name;
    ASSERT_EQ(w.alertManager().windows().size(), 2) << "the missed message, once";
    // The reconnect tries a held wait again; still none, so a poll follows and polling goes on.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        // After the reconnect the held wait is tried again. On its 404 a poll follows, besides the
        // tick's, and polling continues.
        return relay.requests("waitMessage") == 2 && relay.requests("checkMessage") == polls + 2 &&
               !w.controller().pollOut();
    }));
    EXPECT_EQ(w.controller().delivery().mode(), DeliveryState::Mode::Poll);
    EXPECT_EQ(w.alertManager().windows().size(), 2);

    // 再表示 brings the last hour back, each for 10 s.
    w.N6Click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.alertManager().windows().size() == 4; }));
    // Shown again from the last hour with a 10 s display time, not the message's own 180 s.
    EXPECT_EQ(w.alertManager().windows()[3]->timing().displayTime, 10000);
}

} // namespace

namespace {

// The desktop's tray as the test decides it, asked at start and when the grace is over.
TEST_F(MainWindowTest, WithoutATrayAfterTheGraceTheUserIsToldOnceHowToReachTheClient) {
    struct Case {
        const char* name;
        // Which answer each ask of the tray gets. Asks past the end repeat the last one, so
        // {false, true} gives false, then true ever after.
        std::vector<bool> trayAt; // at start, after the grace
        bool told;
    };
    const Case cases[] = {
        {"a tray from the start", {true}, false},
        {"a tray during the grace", {false, true}, false},
        {"no tray at all", {false, false}, true},
    };
    for (const Case& c : cases) {
        dialogs.clear();
        std::size_t asked = 0;
        writeSettings("Port=" + QByteArray::number(test::freeLoopbackPort()) + "\n");
        main = std::make_unique<Tfm_Main>(Tfm_Main::Options{
            .iniPath = iniPath,
            .host = &host,
            .dialogs = &dialogs,
            .alertTime = AlertWindowManager::TimeSource::Manual,
            .trayAvailable = [&] { return c.trayAt.at(std::min(asked++, c.trayAt.size() - 1)); },
        });
        main->FormCreate();
        // The grace timer runs only when there is no tray at start.
        EXPECT_EQ(main->trayGraceTimer().isActive(), !c.trayAt.front()) << c.name;
        if (main->trayGraceTimer().isActive()) {
            EXPECT_EQ(main->trayGraceTimer().interval(), Tfm_Main::kTrayGraceMs);
            // Ends the grace directly instead of waiting kTrayGraceMs.
            main->trayGraceOver(); // the grace is over
        }
        // The notice is shown exactly once, and only when there is still no tray after the grace.
        EXPECT_EQ(dialogs.texts(ScriptedDialogs::Kind::Information),
                  c.told ? QStringList{Tfm_Main::kNoTrayNotice} : QStringList{})
            << c.name;
        // The window is destroyed before the next case, while the case and counter its tray
        // function refers to still exist.
        main.reset();
    }
}

} // namespace
