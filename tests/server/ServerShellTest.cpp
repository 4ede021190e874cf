/*
 * Tests the server shell that runs the server through start, timer ticks and end. It covers the
 * log lines written, the periodic backup and the silent-PC sweep driven by a manual clock, a start
 * that goes on past unwritable files, cleanup of temporary files left by a killed run, roster
 * persistence, and the start-up backup run beside the started service. Each test works in the
 * temporary folder as current directory, so relative file names in the settings land there. Errors
 * the shell reports are collected in a list for the checks.
 */
#include "server/host/ServerShell.h"

#include "platform/text/TextFile.h"
#include "tests/support/FixedHostInfo.h"
#include "tests/support/ManualClock.h"
#include "tests/support/TestFiles.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <gtest/gtest.h>

using namespace qelm;
using test::u;
using test::writeBytes;

namespace {

// A server shell in a temporary folder; relative file names of the settings resolve there.
class ServerShellTest : public ::testing::Test {
protected:
    // TearDown leaves the folder again before the members, dir included, are destroyed.
    void SetUp() override { QDir::setCurrent(dir.dir().path()); }
    void TearDown() override { QDir::setCurrent(QDir::rootPath()); }

    void writeSettings(const QByteArray& body) {
        // Keys left out of the body take their defaults.
        writeBytes(dir.path(QStringLiteral("QelmServer.ini")), "[qelmServer]\n" + body);
    }
    QStringList logMessages() {
        QStringList out;
        // Keeps each log line from its fifth tab-separated field to the end, dropping the leading
        // fields.
        for (const QString& line : text::readLines(dir.path(QStringLiteral("qelm_logfile.txt"))))
            out << line.section(u'\t', 4);
        return out;
    }

    test::TempFolder dir;
    ManualClock clock{QDateTime(QDate(2025, 12, 8), QTime(12, 0))};
    FixedHostInfo host{u("SERVER1"), u("10.0.0.1"), u("00-1A-2B-3C-4D-5E")};
    std::vector<QString> errors;

    // The start sequence, with its backup beside it run to its end.
    static void start(ServerShell& shell) {
        shell.startUp();
        // Blocks until the backup begun by startUp has finished, so the log and files are complete
        // when the test checks them.
        shell.waitForStartUpBackup();
    }

    std::unique_ptr<ServerShell> makeShell() {
        auto shell =
            std::make_unique<ServerShell>(dir.path(QStringLiteral("QelmServer.ini")), clock, host);
        // Each reported error message is appended to errors for the test to inspect.
        shell->setErrorHandler([this](const QString& m) { errors.push_back(m); });
        return shell;
    }
};

} // namespace

TEST_F(ServerShellTest, StartUpWritesSettingsLogsAndCreatesTheFiles) {
    auto shell = makeShell();
    start(*shell);
    EXPECT_TRUE(errors.empty());
    // A normal start logs exactly two lines: the start marker and the start-up backup.
    EXPECT_EQ(logMessages(), (QStringList{u("<QelmServer start>"), u("Backup")}));
    for (const char* name : {"QelmServer.ini", "qelm_data.txt", "qelm_backup.txt"})
        EXPECT_TRUE(text::exists(dir.path(u(name)))) << name;
    // end(false) logs only the end marker, while end(true) writes the shutdown line before it.
    shell->end(false);
    shell->end(true);
    EXPECT_EQ(logMessages().mid(2),
              (QStringList{u("<QelmServer end>"), u("<Windows shutdown>"), u("<QelmServer end>")}));
}

TEST_F(ServerShellTest, PeriodicBackupRunsWhenItsIntervalHasPassed) {
    struct Case {
        const char* hours;
        qint64 secondsToDue; // 0: never due
    };
    // Hours 1 and 600 fall due after that many hours. 0 and -5 turn the periodic backup off, which
    // is checked by waiting 10000 hours.
    const Case cases[] = {{"1", 3600}, {"600", 600 * 3600LL}, {"0", 0}, {"-5", 0}};
    for (const Case& c : cases) {
        writeSettings(QByteArray("backupIntervalTime=") + c.hours + "\n");
        // Each case starts with no log and a reset clock, so log counts refer to that case alone.
        QFile::remove(dir.path(QStringLiteral("qelm_logfile.txt")));
        clock.set(QDateTime(QDate(2025, 12, 8), QTime(12, 0)));
        auto shell = makeShell();
        start(*shell);
        const qint64 due = c.secondsToDue ? c.secondsToDue : 10000 * 3600LL;
        // One second short of due, the tick adds nothing to the two start lines.
        clock.advanceSecs(due - 1);
        shell->Timer1Timer();
        EXPECT_EQ(logMessages().size(), 2) << c.hours;
        clock.advanceSecs(1);
        shell->Timer1Timer();
        // A second tick at the same moment must not run another backup.
        shell->Timer1Timer(); // once per interval
        EXPECT_EQ(logMessages().size(), c.secondsToDue ? 3 : 2) << c.hours;
        if (c.secondsToDue) {
            EXPECT_EQ(logMessages().last(), u("Backup Timer Run"));
        }
    }
}

TEST_F(ServerShellTest, SweepTimerDropsSilentPcs) {
    auto shell = makeShell();
    start(*shell);
    text::ensureExists(dir.path(QStringLiteral("qelm_data.txt")));
    // A poll marks this PC as active at the current time.
    shell->server().getCheckMsgList(0, {}, u("AA"), u("10.0.0.5"), u("PC01"), u("taro"));
    clock.advanceSecs(59);
    // 59 s after the poll the PC is still active. At 61 s the sweep drops it and logs its user
    // name with Connection End.
    shell->Timer2Timer();
    EXPECT_EQ(shell->server().activePcList().size(), 1);
    clock.advanceSecs(2);
    shell->Timer2Timer();
    EXPECT_TRUE(shell->server().activePcList().isEmpty());
    EXPECT_EQ(logMessages().last(), u("taro Connection End"));
}

// Settings that cannot be stored (a read-only folder) must not stop the backups: the error
// is reported and logged, and the start goes on with the settings read.
TEST_F(ServerShellTest, SettingsThatCannotBeWrittenAreReportedAndTheStartGoesOn) {
    // The parent folder does not exist, so storing the settings fails.
    const QString ini = dir.path(QStringLiteral("missing/QelmServer.ini"));
    ServerShell shell(ini, clock, host);
    shell.setErrorHandler([this](const QString& m) { errors.push_back(m); });
    start(shell);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], ini + u(" に書き込めません"));
    // The failure is reported once and logged between the start marker and the backup.
    EXPECT_EQ(logMessages(),
              (QStringList{u("<QelmServer start>"),
                           u("Settings not saved: ") + ini + u(" に書き込めません"), u("Backup")}));
    for (const char* name : {"qelm_data.txt", "qelm_backup.txt"})
        EXPECT_TRUE(text::exists(dir.path(u(name)))) << name;
    // The schedule still exists and is enabled, so one hour later, the default interval, the timer
    // runs a backup.
    ASSERT_TRUE(shell.backupSchedule() && shell.backupSchedule()->enabled());
    clock.advanceSecs(3600);
    shell.Timer1Timer();
    EXPECT_EQ(logMessages().last(), u("Backup Timer Run"));
}

TEST_F(ServerShellTest, StartReportsFilesThatCannotBeWrittenAndGoesOn) {
    writeSettings("dataFileName=missing/qelm_data.txt\n");
    auto shell = makeShell();
    start(*shell);
    ASSERT_GE(errors.size(), 1u);
    // The message starts with the relative path as the settings give it, followed by the suffix
    // and further detail.
    EXPECT_TRUE(errors[0].startsWith(u("missing/qelm_data.txt に書き込めません: ")))
        << errors[0].toStdString();
    EXPECT_EQ(logMessages().first(), u("<QelmServer start>"));
}

TEST_F(ServerShellTest, StartRemovesOnlyTheTemporaryFilesThatAKilledRunLeftAndLogsEach) {
    // Each stray file is named as a dot, one of the server's file names, then .tmp- and six
    // characters. The copies below lack the leading dot and the .tmp- part, and they must survive.
    const QStringList strays{u(".qelm_data.txt.tmp-aB3xYz"), u(".qelm_backup.txt.tmp-Q7ty0p"),
                             u(".qelm_logfile.txt.tmp-x1Y2z3"), u(".QelmServer.ini.tmp-K9k9k9")};
    // The operator's copies, whatever their names look like.
    const QStringList copies{u("qelm_data.txt.backup"), u("qelm_data.txt.copy01"),
                             u("qelm_data.txt.aB3xYz")};
    for (const QString& name : strays + copies)
        writeBytes(dir.path(name), "partial");
    auto shell = makeShell();
    start(*shell);
    EXPECT_TRUE(errors.empty());
    for (const QString& name : strays) {
        EXPECT_FALSE(QFileInfo::exists(dir.path(name))) << name.toStdString();
        EXPECT_TRUE(logMessages().contains(u("Temporary file removed: ") + dir.path(name)))
            << name.toStdString();
    }
    for (const QString& name : copies)
        EXPECT_TRUE(QFileInfo::exists(dir.path(name))) << name.toStdString();
    // There is exactly one removal line per stray and none for the copies.
    EXPECT_EQ(logMessages().filter(u("Temporary file removed")).size(), strays.size());
}

TEST_F(ServerShellTest, TheSweepAndTheEndWriteTheRosterAndPollsDoNot) {
    auto shell = makeShell();
    start(*shell);
    const QString roster = dir.path(u("qelm_pcs.txt"));
    const auto poll = [&](const char* mac) {
        shell->server().getCheckMsgList(0, QString(), u(mac), u("10.0.0.5"), u("PC"), u("u"));
    };
    poll("00-00-00-00-00-01");
    // Polling alone does not write the roster file.
    EXPECT_FALSE(text::exists(roster));
    shell->Timer2Timer();
    // The sweep writes the roster with the one PC seen so far.
    EXPECT_EQ(text::readLines(roster).size(), 1);
    poll("00-00-00-00-00-02");
    // The second PC is not in the file until end writes both.
    EXPECT_EQ(text::readLines(roster).size(), 1);
    shell->end(false);
    EXPECT_EQ(text::readLines(roster).size(), 2);

    // The next start reads it back.
    auto next = makeShell();
    start(*next);
    // A fresh shell reads the two saved PCs back at start.
    EXPECT_EQ(next->server().deliveries().rosterSize(), 2);
    EXPECT_TRUE(errors.empty());
}

// The start-up backup begins only once the service is started, runs beside it, and tells how
// it ended; it does not run when the service could not be started.
TEST_F(ServerShellTest, TheStartUpBackupRunsAfterTheServiceStartsAndTellsHowItEnded) {
    using Outcome = ServerShell::StartUpBackup;
    struct Case {
        const char* what;
        bool serves;
        bool backupUnreadable; // a folder where the backup file should be
        Outcome outcome;
        const char* line;
    };
    const Case cases[] = {
        {"served", true, false, Outcome::Done, "QelmServer: start-up backup done"},
        {"service failed", false, false, Outcome::NotRun, "QelmServer: start-up backup not run"},
        {"backup unreadable", true, true, Outcome::Failed, "QelmServer: start-up backup failed"},
    };
    for (const Case& c : cases) {
        // Each case starts with no log and no backup file; in the unreadable case a folder takes
        // the backup's path.
        QFile::remove(dir.path(QStringLiteral("qelm_logfile.txt")));
        const QString backup = dir.path(QStringLiteral("qelm_backup.txt"));
        QFile::remove(backup);
        if (c.backupUnreadable)
            QDir().mkpath(backup);
        errors.clear();
        auto shell = makeShell();
        std::vector<Outcome> told;
        // Outcomes arrive through the signal and are recorded in order.
        QObject::connect(shell.get(), &ServerShell::startUpBackupEnded,
                         [&told](Outcome o) { told.push_back(o); });
        QStringList logAtServe;
        // startUp calls this to begin serving, and its return value says whether serving began.
        // The log snapshot taken inside shows the start marker is already written and the backup
        // line is not.
        shell->startUp([&] {
            logAtServe = logMessages();
            return c.serves;
        });
        shell->waitForStartUpBackup();
        EXPECT_TRUE(told.empty()) << c.what << ": told on this thread's next turn";
        // The outcome is queued to this thread, so it arrives only once posted events are
        // delivered.
        QCoreApplication::sendPostedEvents();

        EXPECT_EQ(logAtServe.filter(u("<QelmServer start>")).size(), 1) << c.what;
        EXPECT_FALSE(logAtServe.contains(u("Backup"))) << c.what;
        ASSERT_EQ(told, std::vector<Outcome>{c.outcome}) << c.what;
        EXPECT_EQ(ServerShell::startUpBackupLine(told.front()), u(c.line)) << c.what;
        EXPECT_EQ(logMessages().contains(u("Backup")), c.outcome == Outcome::Done) << c.what;
        // Only a failed backup reports an error, and its message names the backup file.
        EXPECT_EQ(errors.empty(), c.outcome != Outcome::Failed) << c.what;
        if (c.outcome == Outcome::Failed) {
            EXPECT_TRUE(errors.back().contains(u("qelm_backup.txt")))
                << errors.back().toStdString();
        }
        // Removes the folder made for the unreadable case so that the next case starts clean.
        QDir(backup).removeRecursively();
    }
}
