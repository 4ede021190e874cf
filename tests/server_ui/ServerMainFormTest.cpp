/*
 * Tests the server's main window: its tray icon and popup menu, the menu commands that toggle the
 * history, send and settings windows, the log command, the two ways the program ends, and start-up
 * without a tray or with errors. Each test runs with the current directory set to a temporary
 * folder, a manual clock, a fixed host, scripted dialogs, a tray answer the test can switch and a
 * log opener that only records paths. create() builds the form, runs FormCreate and waits for the
 * start-up backup, so every log begins with the start and backup lines. ServerDesktopTest builds
 * the whole desktop from the same options to check the HTTP service, a port in use, a bad
 * certificate and the data lock.
 */
#include "server/host/ServerMainForm.h"

#include "platform/dialogs/Dialogs.h"
#include "platform/icons/MessageIcons.h"
#include "server/host/ServerDesktop.h"
#include "tests/server_ui/ServerUiSupport.h"
#include "tests/support/FixedHostInfo.h"
#include "tests/support/ManualClock.h"
#include "tests/support/ScriptedDialogs.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TestFiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace qelm;
using test::u;
using Kind = ScriptedDialogs::Kind;

namespace {

// A main window in a folder of the test's (the default file names land there), on a screen
// of a given size, with a tray that exists only when the test says so, a log viewer that
// records what it was asked to open and error reports that are recorded.
class ServerMainFormTest : public ::testing::Test {
protected:
    // The screen the form is told about, so placement is computed for 1280x1024 on any display;
    // the history numbers checked below come from it.
    static constexpr QSize kScreen{1280, 1024};

    // Relative default file names resolve against the temporary folder; the destructor body runs
    // before the folder member is destroyed, so the directory is moved away first.
    ServerMainFormTest() { QDir::setCurrent(folder.dir().path()); }
    ~ServerMainFormTest() override { QDir::setCurrent(QDir::rootPath()); }

    // Fresh options on each call; the lambdas capture this, so they read and write the fixture's
    // current state.
    TMainForm::Options options() {
        TMainForm::Options o;
        o.iniPath = iniPath;
        o.clock = &clock;
        o.host = &host;
        o.dialogs = &dialogs;
        // Read at call time, so a test can change trayExists after the form exists, as the retry
        // test does.
        o.trayAvailable = [this] {
            return trayExists;
        };
        o.screen = kScreen;
        // Records the path and reports success, so no viewer is started.
        o.openLog = [this](const QString& path) {
            opened << path;
            return true;
        };
        return o;
    }
    // Replaces any earlier form; tests must call it before using main.
    TMainForm& create() {
        main = std::make_unique<TMainForm>(options());
        main->FormCreate();
        // The first backup runs beside the service: its end is waited for.
        main->shell().waitForStartUpBackup();
        return *main;
    }
    // Reads the log the form writes under its default name in the temporary folder, keeping only
    // the message field of each line.
    QStringList logMessages() const {
        return test::logMessages(folder.path(u("qelm_logfile.txt")));
    }

    test::TempFolder folder;
    // Relies on folder being declared first; a test may reassign it before create() to change
    // where the settings go.
    QString iniPath = folder.path(u("QelmServer.ini"));
    // A fixed start time that moves only when a test advances it, so stored times are predictable.
    ManualClock clock{QDateTime(QDate(2025, 12, 8), QTime(12, 0))};
    // Host name, address and MAC given to the form in place of the machine's own.
    FixedHostInfo host{u("SERVER1"), u("10.0.0.1"), u("00-1A-2B-3C-4D-5E")};
    ScriptedDialogs dialogs;
    bool trayExists = true;
    QStringList opened;
    // Declared last, so the form is destroyed before the clock, host and dialogs its options point
    // to.
    std::unique_ptr<TMainForm> main;
};

} // namespace

// The menu's five actions are checked in order by object name and caption, the tray must use that
// same menu, and the main window itself stays hidden.
TEST_F(ServerMainFormTest, TrayIconCarriesTheApplicationIconTheFolderTipAndTheMenu) {
    TMainForm& w = create();
    QStringList names, captions;
    for (const QAction* a : w.PopupMenu1().actions()) {
        names << a->objectName();
        captions << a->text();
    }
    EXPECT_EQ(names, (QStringList{"N1", "N2", "N3", "N4", "N5"}));
    EXPECT_EQ(captions, (QStringList{u("履歴表示"), u("メッセージ送信"), u("ログ表示"), u("設定"),
                                     u("終了")}));
    EXPECT_EQ(w.trayIcon().contextMenu(), &w.PopupMenu1());
    EXPECT_EQ(w.trayIcon().toolTip(), u("Qelm サーバー"));
    // Icons are compared by their 32-pixel renderings, as QIcon has no equality.
    EXPECT_EQ(w.trayIcon().icon().pixmap(32).toImage(),
              MessageIcons::applicationIcon().pixmap(32).toImage());
    EXPECT_TRUE(w.trayKeeper().added());
    EXPECT_TRUE(w.trayIcon().isVisible());
    EXPECT_FALSE(w.isVisible());
    // A plain start-up writes exactly these two lines.
    EXPECT_EQ(logMessages(), (QStringList{u("<QelmServer start>"), u("Backup")}));
}

// Each command alternates show and hide, and every show puts the window back at its computed place
// even after the operator moved and resized it.
TEST_F(ServerMainFormTest, MenuCommandsToggleTheirWindowAtItsPlaceOnTheScreen) {
    TMainForm& w = create();
    QWidget history, send, settings;
    for (QWidget* window : {&history, &send, &settings})
        window->resize(500, 300);
    // The order history, send, settings matches the entries below.
    w.setWindows({&history, &send, &settings});

    struct Entry {
        // Member-function pointer, called as (w.*e.click)().
        void (TMainForm::*click)();
        QWidget* window;
        TrayWindowKind kind;
    };
    const Entry entries[] = {{&TMainForm::N1Click, &history, TrayWindowKind::History},
                             {&TMainForm::N2Click, &send, TrayWindowKind::Send},
                             {&TMainForm::N4Click, &settings, TrayWindowKind::Settings}};
    // Where the window's frame belongs on the given screen, whatever the real screen is.
    const auto placed = [](const Entry& e) {
        return windowPlacement(e.kind, kScreen, e.window->frameGeometry().size());
    };
    for (const Entry& e : entries) {
        (w.*e.click)();
        EXPECT_TRUE(e.window->isVisible());
        EXPECT_EQ(e.window->frameGeometry(), placed(e));
        // The next click hides the window and the one after shows it again, which must undo this
        // move.
        e.window->setGeometry(5, 5, 500, 200); // moved and resized by the operator
        (w.*e.click)();
        EXPECT_FALSE(e.window->isVisible());
        (w.*e.click)();
        EXPECT_TRUE(e.window->isVisible());
        EXPECT_EQ(e.window->frameGeometry(), placed(e)) << "put back at its place";
        (w.*e.click)();
    }
    // The history's frame: top at half the screen, height half the screen less 70.
    EXPECT_EQ(history.frameGeometry().top(), 512);
    EXPECT_EQ(history.frameGeometry().height(), 512 - 70);
    // QRect::right() is the last pixel column, so one is added to get the edge: 1280 less 30 gives
    // 1250.
    EXPECT_EQ(history.frameGeometry().right() + 1, 1280 - 30);
    // Toggling never asks or reports anything.
    EXPECT_TRUE(dialogs.shown().isEmpty());
}

// A single click (Trigger) and a right click (Context) both pop up the menu; a double click shows
// and then hides the history.
TEST_F(ServerMainFormTest, TrayClicksOpenTheMenuAndADoubleClickTogglesTheHistory) {
    TMainForm& w = create();
    QWidget history;
    history.resize(500, 300);
    // Only the history window is given; this test never clicks send or settings.
    w.setWindows({&history, nullptr, nullptr});
    for (const auto reason : {QSystemTrayIcon::Trigger, QSystemTrayIcon::Context}) {
        w.TaskTrayActivated(reason);
        // The reason is streamed into the failure message to tell the two cases apart.
        EXPECT_TRUE(w.PopupMenu1().isVisible()) << reason;
        w.PopupMenu1().hide();
    }
    w.TaskTrayActivated(QSystemTrayIcon::DoubleClick);
    EXPECT_TRUE(history.isVisible());
    w.TaskTrayActivated(QSystemTrayIcon::DoubleClick);
    EXPECT_FALSE(history.isVisible());
}

TEST_F(ServerMainFormTest, LogCommandOpensTheLogFileOfTheSettings) {
    // The setting is written as UTF-8 bytes, so the non-ASCII file name must survive the settings
    // reader.
    test::writeBytes(iniPath,
                     "[qelmServer]\nlogFileName=" + folder.path(u("運用ログ.txt")).toUtf8() + "\n");
    TMainForm& w = create();
    w.N3Click();
    EXPECT_EQ(opened, QStringList{folder.path(u("運用ログ.txt"))});
    EXPECT_TRUE(dialogs.shown().isEmpty());
}

// How the program ends: by "終了", or because the desktop session ends.
class ServerMainFormCloseTest : public ServerMainFormTest,
                                public ::testing::WithParamInterface<bool> {};

// Either ending emits ended once, hides the icon and writes the end line; a session end writes the
// shutdown line before it.
TEST_P(ServerMainFormCloseTest, CloseQueryRemovesTheIconAndWritesTheEndLines) {
    const bool sessionEnds = GetParam();
    TMainForm& w = create();
    QSignalSpy ended(&w, &TMainForm::ended);
    if (sessionEnds)
        w.WMQueryEndSession();
    else
        w.PopupMenu1().findChild<QAction*>(u("N5"))->trigger();
    w.close(); // a second close writes nothing more

    // One emission despite the second close.
    EXPECT_EQ(ended.count(), 1);
    EXPECT_FALSE(w.trayIcon().isVisible());
    QStringList expected{u("<QelmServer start>"), u("Backup")};
    if (sessionEnds)
        expected << u("<Windows shutdown>");
    expected << u("<QelmServer end>");
    EXPECT_EQ(logMessages(), expected);
}

// false ends through the N5 action, true through WMQueryEndSession; the lambda gives each case a
// readable name.
INSTANTIATE_TEST_SUITE_P(EndBy, ServerMainFormCloseTest, ::testing::Values(false, true),
                         [](const auto& info) {
                             return info.param ? "SessionEnd" : "QuitCommand";
                         });

// With no tray the start-up still logs both lines, the icon is not added and a 5000 ms retry timer
// runs.
TEST_F(ServerMainFormTest, WithoutATrayStartUpGoesOnAndTheIconIsTriedAgainEveryFiveSeconds) {
    trayExists = false;
    TMainForm& w = create();
    EXPECT_EQ(logMessages(), (QStringList{u("<QelmServer start>"), u("Backup")}));
    EXPECT_FALSE(w.trayKeeper().added());
    EXPECT_FALSE(w.trayIcon().isVisible());
    EXPECT_TRUE(w.trayKeeper().retryTimer().isActive());
    EXPECT_EQ(w.trayKeeper().retryTimer().interval(), 5000);

    // A retry while there is still no tray keeps trying; the first one with a tray ends it.
    EXPECT_FALSE(w.trayKeeper().add());
    // A failed add() leaves the timer running.
    EXPECT_TRUE(w.trayKeeper().retryTimer().isActive());
    trayExists = true;
    // A successful add() shows the icon and stops the timer.
    EXPECT_TRUE(w.trayKeeper().add());
    EXPECT_TRUE(w.trayIcon().isVisible());
    EXPECT_FALSE(w.trayKeeper().retryTimer().isActive());
}

// The settings path points into a folder that does not exist, so storing fails; the failure is
// logged as the second line and the error box is only posted.
TEST_F(ServerMainFormTest, StartErrorsAreShownAfterTheSequenceAndTheProgramGoesOn) {
    iniPath = folder.path(u("missing/QelmServer.ini")); // the settings cannot be written
    TMainForm& w = create();
    EXPECT_TRUE(dialogs.shown().isEmpty()) << "the start-up does not wait for the operator";
    // Settings that cannot be stored do not stop the start: the backup runs.
    EXPECT_EQ(logMessages().size(), 3);
    EXPECT_TRUE(logMessages().value(1).startsWith(u("Settings not saved: ")));
    EXPECT_EQ(logMessages().value(2), u("Backup"));
    EXPECT_TRUE(w.trayIcon().isVisible());
    // Delivers the posted error box, which the scripted dialogs then record.
    QCoreApplication::sendPostedEvents();
    ASSERT_EQ(dialogs.texts(Kind::Error).size(), 1);
    // The error names the settings file.
    EXPECT_TRUE(dialogs.texts(Kind::Error).front().contains(u("QelmServer.ini")));
}

// The whole desktop start-up on the offscreen platform, which has no tray.
class ServerDesktopTest : public ServerMainFormTest {
protected:
    // A settings file holding only the port, so all other values take their defaults.
    void writeSettings(quint16 port) {
        test::writeBytes(iniPath, "[qelmServer]\nport=" + QByteArray::number(port) + "\n");
    }
};

// The offscreen platform has no tray, yet the service answers on its port and the three windows
// exist hidden until a menu command shows them.
TEST_F(ServerDesktopTest, WithoutATrayTheHttpServiceStillStartsAndTheWindowsExist) {
    const quint16 port = test::freeLoopbackPort();
    writeSettings(port);
    TMainForm::Options o = options();
    o.trayAvailable = {}; // Qt's own answer
    ServerDesktop desktop(o, AlertWindowManager::TimeSource::Manual);

    // Confirms the premise: the platform reports no tray.
    EXPECT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
    EXPECT_TRUE(desktop.MainForm().trayKeeper().retryTimer().isActive());
    EXPECT_TRUE(desktop.ServerContainer1().isActive());
    EXPECT_TRUE(test::answers(port));
    EXPECT_FALSE(desktop.fm_msgList().isVisible());
    EXPECT_FALSE(desktop.fm_sendMsg().isVisible());
    EXPECT_FALSE(desktop.fm_ServerConfig().isVisible());

    desktop.MainForm().N1Click();
    EXPECT_TRUE(desktop.fm_msgList().isVisible());
    EXPECT_EQ(desktop.fm_msgList().windowTitle(), u("メッセージ履歴"));
    desktop.MainForm().N4Click();
    EXPECT_TRUE(desktop.fm_ServerConfig().isVisible());
    // Flushes posted events so any queued error would be recorded; none is.
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(dialogs.shown().isEmpty());
}

// A second process already holds the port: the service stays inactive, the error names the port
// and the windows are still built.
TEST_F(ServerDesktopTest, APortInUseIsReportedAndTheWindowsStillCome) {
    test::TempFolder otherFolder;
    // Its own folder, so only the port is shared, not the data file.
    test::ServerProcess other(otherFolder.dir().path());
    ASSERT_TRUE(other.start());
    writeSettings(other.port());
    ServerDesktop desktop(options(), AlertWindowManager::TimeSource::Manual);

    EXPECT_FALSE(desktop.ServerContainer1().isActive());
    QCoreApplication::sendPostedEvents();
    ASSERT_EQ(dialogs.texts(Kind::Error).size(), 1);
    EXPECT_TRUE(dialogs.texts(Kind::Error).front().contains(QString::number(other.port())));
    EXPECT_EQ(desktop.fm_sendMsg().windowTitle(), u("メッセージ送信"));
    other.stop();
}

// With the TLS files missing nothing is served at all, not even plain HTTP, and a later restart
// throws RpcError and still serves nothing.
TEST_F(ServerDesktopTest, AnUnusableCertificateIsReportedAndNoPlainServiceTakesItsPlace) {
    const quint16 port = test::freeLoopbackPort();
    test::writeBytes(iniPath, "[qelmServer]\nport=" + QByteArray::number(port) +
                                  "\ntlsCertFile=missing.pem\ntlsKeyFile=missing.key\n");
    ServerDesktop desktop(options(), AlertWindowManager::TimeSource::Manual);

    EXPECT_FALSE(desktop.ServerContainer1().isActive());
    QCoreApplication::sendPostedEvents();
    ASSERT_EQ(dialogs.texts(Kind::Error).size(), 1);
    EXPECT_TRUE(dialogs.texts(Kind::Error).front().contains(u("missing.pem を読めません")));
    EXPECT_FALSE(test::answers(port));
    // A restart from the settings window reads the files again: still nothing served.
    EXPECT_THROW(desktop.ServerContainer1().restart(port), rpc::RpcError);
    EXPECT_FALSE(desktop.ServerContainer1().isActive());
    EXPECT_FALSE(test::answers(port));
}

// A first server process in the same folder holds the data lock; taking it again gives no lock and
// one error naming the holder's process id, the first keeps serving with its data unchanged, and
// after it stops the lock can be taken without any message.
TEST_F(ServerDesktopTest, ASecondServerOnTheSameDataFileSaysInAMessageBoxWhoHoldsIt) {
    test::ServerProcess first(folder.dir().path());
    ASSERT_TRUE(first.start());
    // Snapshot that proves the refused attempt writes nothing to the data file.
    const QByteArray dataBefore = test::readBytes(first.path(u("qelm_data.txt")));

    // Called on the class itself, before any desktop exists.
    const std::optional<DataLock> refused = ServerDesktop::takeDataLock(iniPath, dialogs);
    EXPECT_FALSE(refused);
    const QStringList errors = dialogs.texts(Kind::Error);
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].contains(u("プロセス %1 の QelmServer").arg(first.process().processId())))
        << errors[0].toStdString();
    EXPECT_TRUE(errors[0].contains(u("二つ目のサーバーを起動しません")));
    // The first goes on serving its untouched files.
    EXPECT_TRUE(test::answers(first.port()));
    EXPECT_EQ(test::readBytes(first.path(u("qelm_data.txt"))), dataBefore);
    // Exit code 0 means the first server ended cleanly.
    EXPECT_EQ(first.stop(), 0);

    // Forgets earlier dialogs so the check below sees only the second attempt.
    dialogs.clear();
    // The optional tests true when a lock came back; it is released at once.
    EXPECT_TRUE(ServerDesktop::takeDataLock(iniPath, dialogs));
    EXPECT_TRUE(dialogs.shown().isEmpty());
}
