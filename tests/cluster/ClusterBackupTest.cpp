#include "platform/pg/PgConnection.h"
#include "platform/text/TextFile.h"
#include "server/host/ServerShell.h"
#include "tests/support/FixedHostInfo.h"
#include "tests/support/ManualClock.h"
#include "tests/support/PgCluster.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

using namespace qelm;
using test::u;

namespace {

// Two servers on one database in this process, on one clock the test moves, each with its
// own settings and operation log; their backup timers are called by the test.
class ClusterBackupTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::PgCluster* cluster = test::PgCluster::shared();
        ASSERT_NE(cluster, nullptr);
        url = cluster->newDatabase();
        for (int i = 0; i < 2; ++i) {
            const test::TempFolder& folder = folders[i];
            test::writeBytes(folder.path(u("QelmServer.ini")),
                             "[qelmServer]\nbackupIntervalTime=1\ndatabaseUrl=" + url.toUtf8() +
                                 "\nlogFileName=" + folder.path(u("log.txt")).toUtf8() +
                                 "\ndataFileName=" + folder.path(u("data.txt")).toUtf8() +
                                 "\nbackupFileName=" + folder.path(u("backup.txt")).toUtf8() +
                                 "\nrosterFileName=" + folder.path(u("roster.txt")).toUtf8() +
                                 "\n");
            shells[i] =
                std::make_unique<ServerShell>(folder.path(u("QelmServer.ini")), clock, host);
            shells[i]->setErrorHandler([this, i](const QString& m) {
                errors.push_back(std::to_string(i) + ": " + m.toStdString());
            });
        }
        for (auto& shell : shells) {
            shell->startUp();
            shell->waitForStartUpBackup();
        }
    }
    void TearDown() override {
        for (auto& shell : shells)
            if (shell)
                shell->end(false);
        EXPECT_TRUE(errors.empty()) << ::testing::PrintToString(errors);
    }

    // When the last run of any server started, as the database records it.
    QDateTime lastRun() const {
        const pg::PgResult row =
            pg::PgConnection::open(url)->exec("SELECT last_run FROM qelm_retention");
        return row.isNull(0, 0) ? QDateTime() : datetime::toQDateTime(row.text(0, 0).toDouble());
    }
    QStringList logOf(int i) const {
        QStringList out;
        for (const QString& line : text::readLines(folders[i].path(u("log.txt"))))
            out << line.section(u'\t', 4);
        return out;
    }

    QString url;
    ManualClock clock{QDateTime(QDate(2025, 12, 8), QTime(12, 0))};
    FixedHostInfo host{u("SERVER1"), u("10.0.0.1"), u("00-1A-2B-3C-4D-5E")};
    test::TempFolder folders[2];
    std::unique_ptr<ServerShell> shells[2];
    std::vector<std::string> errors;
};

} // namespace

// Each server's timer comes due at the same hour; whichever looks first runs the backup, the
// other finds it done. The timers look once a minute, so a run may come up to a minute after
// its due time, and the next one earlier in its minute: that one runs all the same.
TEST_F(ClusterBackupTest, RunsOncePerIntervalWhicheverServerComesFirst) {
    const QDateTime start = clock.now();
    // The start-up backups: one run.
    EXPECT_EQ(lastRun(), start);

    struct Interval {
        int first;       // the server whose timer looks first
        int late;        // seconds after the due time that it looks
        int secondAfter; // seconds after that the other one looks
    };
    const Interval intervals[] = {{0, 50, 5}, {1, 2, 40}, {1, 59, 1}, {0, 0, 58}};
    for (std::size_t k = 0; k < std::size(intervals); ++k) {
        const Interval& in = intervals[k];
        SCOPED_TRACE(k);
        const QDateTime due = start.addSecs(3600 * qint64(k + 1));
        clock.set(due.addSecs(in.late));
        shells[in.first]->Timer1Timer();
        const QDateTime ran = clock.now();
        clock.advanceSecs(in.secondAfter);
        shells[1 - in.first]->Timer1Timer();
        EXPECT_EQ(lastRun(), ran);
    }
}
