/*
 * Starts the client executable against real server processes and checks the whole program from
 * outside. This covers the options it answers without a display, ending on SIGTERM or SIGINT, and
 * the single-client rule, where a later start with the same settings file hands `--show`,
 * `--reshow` or `--quit` to the running client. It also covers refusals while no server answers,
 * shared settings, the first start without settings, two simultaneous starts, and the PC key kept
 * across restarts. Results are read through `ClientProcess`: its log file, its stderr category
 * lines and the exit codes of `runAnother`, plus the server's log and key files.
 */
#include "platform/text/TextFile.h"
#include "tests/client/ClientProcess.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TestFiles.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <csignal>
#include <gtest/gtest.h>

using namespace qelm;
using test::u;

namespace {

// The display variables are removed, so a pass shows that these options answer before any GUI
// platform is needed.
TEST(ClientProgram, AnswersVersionAndHelpWithoutADesktop) {
    struct Case {
        const char* option;
        const char* expected;
    };
    // The first expectation joins the string literals with the QELM_VERSION definition; the two
    // --help cases check that the help names the settings option and the per-user folder.
    for (const Case& c : {Case{"--version", "qelmClient " QELM_VERSION}, Case{"--help", "--ini"},
                          Case{"--help", "$XDG_CONFIG_HOME/qelm/"}}) {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Removed explicitly, because the system environment could otherwise carry a platform
        // choice into the child.
        env.remove(u("QT_QPA_PLATFORM"));
        env.remove(u("DISPLAY"));
        env.remove(u("WAYLAND_DISPLAY"));
        process.setProcessEnvironment(env);
        process.start(test::ClientProcess::executable(), {QString::fromLatin1(c.option)});
        ASSERT_TRUE(process.waitForFinished(10000)) << c.option;
        EXPECT_EQ(process.exitCode(), 0) << c.option;
        EXPECT_TRUE(process.readAllStandardOutput().contains(c.expected)) << c.option;
    }
}

// qelmClient started against a real server, ended by a signal as a desktop session or a
// terminal ends it.
class ClientProgramTest : public ::testing::TestWithParam<int> {
protected:
    test::TempFolder serverFolder;
    test::ServerProcess server{serverFolder.dir().path()};
};

TEST_P(ClientProgramTest, StartsAgainstTheServerAndEndsOnASignal) {
    ASSERT_TRUE(server.start());
    test::ClientProcess client(server.port(), "GroupName=営業\n");
    ASSERT_TRUE(client.start());
    // The signal is sent only after this line, because an earlier one could end the client before
    // the log lines compared below were written.
    ASSERT_TRUE(client.waitForLogLine(u("PcCheck result:3")))
        << client.process().readAllStandardError().data();

    // `GetParam()` is SIGTERM or SIGINT; `processId()` is a qint64, hence the cast to pid_t.
    ASSERT_EQ(::kill(static_cast<pid_t>(client.process().processId()), GetParam()), 0);
    ASSERT_TRUE(client.process().waitForFinished(10000));
    EXPECT_EQ(client.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(client.process().exitCode(), 0);

    // Whole-list equality, so any extra or reordered line fails. SIGTERM expects "<Windows
    // shutdown>" before "<QelmClient end>", and SIGINT expects only the latter.
    EXPECT_EQ(
        client.logMessages(),
        QStringList({u("<QelmClient start>"), u("Log delete"),
                     u("connection OK [127.0.0.1/%1]").arg(server.port()), u("PcCheck result:3")}) +
            test::endLines(GetParam()));
}

// `signalCaseName` names the two instances SessionEnd and Interrupt.
INSTANTIATE_TEST_SUITE_P(Signals, ClientProgramTest, ::testing::Values(SIGTERM, SIGINT),
                         test::signalCaseName);

} // namespace

namespace {

// One client per user and settings file: later starts hand their requests to it.
class SingleClientTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server.start()) << server.standardError().data(); }

    test::TempFolder serverFolder;
    test::ServerProcess server{serverFolder.dir().path()};
};

TEST_F(SingleClientTest, ALaterStartHandsItsRequestToTheRunningClientAndEnds) {
    test::ClientProcess client(server.port());
    ASSERT_TRUE(client.start());
    // Waiting for the first client's check-in means every later start below finds it already
    // running.
    ASSERT_TRUE(client.waitForLogLine(u("PcCheck result:3")))
        << client.process().readAllStandardError().data();

    struct Case {
        QStringList arguments;
        int exitCode;
        const char* shown; // the window the running client shows then, if any
        const char* said;  // what the later start says on its standard error, if anything
    };
    // For each case this lists the later start's arguments, its expected exit code, the window
    // caption the running client should note, and the text expected on the later start's stderr.
    const Case cases[] = {
        {{u("--show"), u("history")}, 0, "履歴表示", nullptr},
        {{u("--show"), u("send")}, 0, "メッセージ送信", nullptr},
        {{u("--show"), u("settings")}, 0, "設定 V1.2", nullptr},
        {{}, 0, nullptr, "already running"},
        {{u("--show"), u("nothing")}, 1, nullptr, "--show takes history, send or settings"},
        {{u("--reshow"), u("--quit")}, 1, nullptr, "one at a time"},
    };
    for (const Case& c : cases) {
        // Counting notes first lets the `else` branch look only at notes added by this case, not
        // at windows shown by earlier cases.
        const qsizetype notesBefore = client.clientNotes().size();
        QByteArray said;
        EXPECT_EQ(client.runAnother(c.arguments, &said), c.exitCode)
            << c.arguments.join(u' ').toStdString();
        if (c.said) {
            EXPECT_TRUE(said.contains(c.said)) << said.data();
        }
        if (c.shown) {
            EXPECT_TRUE(client.waitFor([&] {
                return client.clientNotes().contains(u("window shown: ") +
                                                     QString::fromUtf8(c.shown));
            })) << c.shown;
        } else {
            // Rejected and argument-less starts must show no window at all.
            EXPECT_FALSE(
                client.clientNotes().mid(notesBefore).join(u'\n').contains(u("window shown")));
        }
    }
    // No case, including the rejected ones, ended the running client.
    EXPECT_EQ(client.process().state(), QProcess::Running);

    // Also from a terminal without a desktop.
    EXPECT_EQ(client.runAnother({u("--quit")}, nullptr,
                                {u("QT_QPA_PLATFORM"), u("DISPLAY"), u("WAYLAND_DISPLAY")}),
              0);
    // `--quit` handed over from a start with no display variables is what ends the running client
    // here.
    ASSERT_TRUE(client.process().waitForFinished(10000));
    EXPECT_EQ(client.process().exitCode(), 0);
    // 終了: the end line of the tray's command, no session end.
    EXPECT_EQ(client.logMessages().mid(client.logMessages().size() - 2),
              QStringList({u("PcCheck result:3"), u("<QelmClient end>")}));
}

// The application menu's entries for the client: every action of its desktop entry reaches the
// running client, 終了 last.
TEST_F(SingleClientTest, TheDesktopEntrysActionsReachTheRunningClient) {
    QFile entry(QStringLiteral(QELM_DESKTOP_ENTRY));
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
    QList<QStringList> actions;
    bool inAction = false;
    // A line starting with '[' opens a group, and only Exec lines inside "Desktop Action" groups
    // are kept, so the main entry's Exec is skipped. `mid(16)` drops "Exec=qelmClient ";
    // "Exec=qelmClient --show history" becomes {"--show", "history"}.
    for (const QString& line : QString::fromUtf8(entry.readAll()).split(u'\n')) {
        if (line.startsWith(u'['))
            inAction = line.startsWith(u("[Desktop Action "));
        else if (inAction && line.startsWith(u("Exec=qelmClient ")))
            actions << line.mid(16).split(u' ');
    }
    ASSERT_EQ(actions.size(), 4);
    EXPECT_EQ(actions.last(), QStringList{u("--quit")});

    test::ClientProcess client(server.port());
    ASSERT_TRUE(client.start());
    ASSERT_TRUE(client.waitForLogLine(u("PcCheck result:3")));
    for (const QStringList& arguments : actions)
        EXPECT_EQ(client.runAnother(arguments), 0) << arguments.join(u' ').toStdString();
    // `--quit` comes last and ends the client, so its notes are counted only after it has
    // finished: three windows from the three actions before it.
    ASSERT_TRUE(client.process().waitForFinished(10000));
    EXPECT_EQ(client.clientNotes().filter(u("window shown")).size(), 3);
}

TEST_F(SingleClientTest, ShowStartsTheClientWhenNoneRunsAndQuitThenStartsNothing) {
    test::ClientProcess client(server.port());
    // With no client running, `--quit` ends with 0 and starts nothing, which the missing log file
    // shows.
    EXPECT_EQ(client.runAnother({u("--quit")}), 0);
    EXPECT_FALSE(QFile::exists(client.logPath()));

    client.process().setArguments(client.process().arguments() << u("--show") << u("history"));
    ASSERT_TRUE(client.start());
    EXPECT_TRUE(client.waitFor([&] {
        return client.clientNotes().contains(u("window shown: 履歴表示"));
    })) << client.process().readAllStandardError().data();
}

// While the server cannot be reached the greyed-out entries are refused with the reason, not
// reported as done; 設定 always opens.
TEST(SingleClient, HistoryIsRefusedWithItsReasonWhileTheServerCannotBeReached) {
    // Nothing listens on this port, so the client's start-up connection test fails.
    test::ClientProcess client(test::freeLoopbackPort());
    ASSERT_TRUE(client.start());
    // The PcCheck line never comes without a server, so the start line is what this waits for.
    ASSERT_TRUE(client.waitForLogLine(u("<QelmClient start>"))); // it serves later starts
    QByteArray said;
    // The entries are greyed out once the start-up's connection test has failed.
    EXPECT_TRUE(client.waitFor([&] {
        // Retried until exit code 1, because before the connection test has failed the entry is
        // not yet refused and the later start would succeed.
        return client.runAnother({u("--show"), u("history")}, &said) == 1;
    }));
    EXPECT_TRUE(QString::fromUtf8(said).contains(u("履歴表示 は今は使えません"))) << said.data();
    // `--reshow` is refused in the same state, while the settings window below still opens.
    EXPECT_EQ(client.runAnother({u("--reshow")}), 1);
    EXPECT_EQ(client.runAnother({u("--show"), u("settings")}), 0);
    EXPECT_TRUE(client.waitFor(
        [&] { return client.clientNotes().contains(u("window shown: 設定 V1.2")); }));
}

TEST_F(SingleClientTest, ClientsOfOtherSettingsFilesRunSideBySide) {
    // Each `ClientProcess` has its own folder and settings file, so the second start does not hand
    // over to the first.
    test::ClientProcess first(server.port());
    test::ClientProcess second(server.port());
    ASSERT_TRUE(first.start());
    ASSERT_TRUE(second.start());
    EXPECT_TRUE(first.waitForLogLine(u("PcCheck result:3")));
    EXPECT_TRUE(second.waitForLogLine(u("PcCheck result:3")));
    EXPECT_EQ(second.process().state(), QProcess::Running);
}

TEST_F(SingleClientTest, AClientWithoutAFileOfItsOwnUsesTheOfficesSharedSettings) {
    // No user file is written, so host, port and group can come only from the shared file in the
    // test's XDG_CONFIG_DIRS.
    test::ClientProcess client(test::ClientProcess::Settings{
        .user = std::nullopt,
        .shared = "[qelmClient]\nHostName=127.0.0.1\nPort=" + QByteArray::number(server.port()) +
                  "\nGroupName=総務\n"});
    ASSERT_TRUE(client.start());
    EXPECT_TRUE(client.waitForLogLine(u("connection OK [127.0.0.1/%1]").arg(server.port())))
        << client.process().readAllStandardError().data();
    EXPECT_TRUE(client.waitForLogLine(u("PcCheck result:3")));
    // Reading writes none of the office's values into the user's file: it holds the key this
    // PC signs its calls with, made at the first start, alone. The settings window did not open.
    const QString own = QString::fromUtf8(test::readBytes(client.settingsPath()));
    // The file must hold only the section header and one PcKey of 64 lowercase hex digits, with
    // either line ending.
    EXPECT_TRUE(QRegularExpression(u("^\\[qelmClient\\]\r?\nPcKey=[0-9a-f]{64}\r?\n$"))
                    .match(own)
                    .hasMatch())
        << own.toStdString();
    EXPECT_FALSE(client.clientNotes().join(u'\n').contains(u("window shown")));
}

TEST(FirstStart, WithoutSettingsAndWithoutAServerTheSettingsWindowOpensOnce) {
    // No settings: the client tries the default server, localhost port 8070.
    QTcpSocket probe;
    // 8070 is the default server port; if something answers there, the client could connect and
    // not open the settings window.
    probe.connectToHost(u("localhost"), 8070);
    if (probe.waitForConnected(1000))
        GTEST_SKIP() << "something answers on localhost:8070";
    test::ClientProcess client(test::ClientProcess::Settings{});
    ASSERT_TRUE(client.start());
    ASSERT_TRUE(client.waitFor([&] {
        return client.clientNotes().contains(u("window shown: 設定 V1.2"));
    })) << client.process().readAllStandardError().data();
    // Exactly one note, so the window is not opened again.
    EXPECT_EQ(client.clientNotes().filter(u("window shown")).size(), 1);
}

} // namespace

namespace {

// Two starts at the same instant: one becomes the client, the other hands over and ends.
TEST(SingleClient, OfTwoStartsAtOnceOneRunsAndTheOtherEnds) {
    test::TempFolder serverFolder;
    test::ServerProcess server{serverFolder.dir().path()};
    ASSERT_TRUE(server.start());
    test::ClientProcess client(server.port());
    // The twin gets the same program, arguments, environment and working directory, so it uses the
    // same settings file. It is started before `client.start()` so that the two race.
    QProcess twin;
    twin.setProcessEnvironment(client.process().processEnvironment());
    twin.setWorkingDirectory(client.process().workingDirectory());
    twin.start(client.process().program(), client.process().arguments());
    ASSERT_TRUE(client.start());
    ASSERT_TRUE(twin.waitForStarted(5000));

    // Whichever lost ends with 0 and says so; the other keeps running.
    ASSERT_TRUE(client.waitFor([&] {
        twin.waitForFinished(10); // a process's end is noticed only while waiting on it
        return twin.state() == QProcess::NotRunning ||
               client.process().state() == QProcess::NotRunning;
    }));
    // If both had ended, `twin` counts as ended and the `running` check below fails.
    QProcess& ended = twin.state() == QProcess::NotRunning ? twin : client.process();
    QProcess& running = &ended == &twin ? client.process() : twin;
    ended.waitForFinished(5000);
    EXPECT_EQ(ended.exitCode(), 0);
    EXPECT_TRUE(ended.readAllStandardError().contains("already running"));
    EXPECT_EQ(running.state(), QProcess::Running);
    // Both share one working folder and so one log file; only the winner wrote a start line.
    EXPECT_EQ(client.logMessages().count(u("<QelmClient start>")), 1);
    // The survivor is ended here, whichever process it is.
    running.kill();
    running.waitForFinished(5000);
}

} // namespace

TEST(ClientPcKey, TheClientSignsWithTheSameKeyAcrossRestartsKeptInItsOwnersFile) {
    test::TempFolder serverFolder;
    test::ServerProcess server(serverFolder.dir().path(), "pcKeys=1\n");
    test::ClientProcess client(server.port());
    // The server's log persists across restarts in the same folder, so after run n it should hold
    // n connection starts.
    const auto connectionStarts = [&] {
        return text::readLines(server.logPath()).filter(u(" Connection Start")).size();
    };
    QString firstKey;
    // Both runs reuse the same `ClientProcess`, and so the settings file the first run wrote its
    // key into.
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        // A server started afresh enters the PC again: a poll it answers logs its start.
        ASSERT_TRUE(server.start());
        ASSERT_TRUE(client.start());
        ASSERT_TRUE(client.waitFor([&] { return connectionStarts() == run; }))
            << text::readLines(server.logPath()).join(QChar(u'\n')).toStdString();
        EXPECT_TRUE(text::readLines(server.logPath()).filter(u("refused")).isEmpty());
        ASSERT_EQ(::kill(static_cast<pid_t>(client.process().processId()), SIGTERM), 0);
        ASSERT_TRUE(client.process().waitForFinished(10000));
        // The server is stopped each run, so the second run meets a freshly started one.
        EXPECT_EQ(server.stop(), 0);

        const QString settings = QString::fromUtf8(test::readBytes(client.settingsPath()));
        // The key is read from the settings file after each run and compared with the first run's.
        const QString key =
            QRegularExpression(u("PcKey=([0-9a-f]{64})")).match(settings).captured(1);
        ASSERT_FALSE(key.isEmpty()) << settings.toStdString();
        if (run == 1)
            firstKey = key;
        EXPECT_EQ(key, firstKey);
        // The settings file holding the key must grant no read or write bits to group or others.
        EXPECT_FALSE(QFile::permissions(client.settingsPath()) &
                     (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteGroup |
                      QFileDevice::WriteOther));
    }
    // One PC, bound once.
    EXPECT_EQ(text::readLines(server.path(u("qelm_pcs_keys.txt"))).size(), 1);
}
