#include "common/RecordCodec.h"
#include "platform/text/TextFile.h"
#include "tests/server/ServerFixture.h"

#include <gtest/gtest.h>

using namespace qelm;
using test::cp932Lines;
using test::readBytes;
using test::u;
using test::writeBytes;

namespace {

// A record line dated `daysAgo` days (and `secs` seconds) before the fixture's clock.
QString record(const ManualClock& clock, int daysAgo, int secs = 0, const char* text = "m") {
    const QString time =
        datetime::format(clock.nowValue() - datetime::days(daysAgo) + datetime::seconds(secs));
    return tabJoin({kRecordMarker, time, u("1"), u(text), QString(), QString(), u("0"), u("1"),
                    u("PC"), QString(), QString(), u("s")},
                   TabMode::Loose);
}

class BackupTest : public ::testing::Test, protected test::ServerFixture {
protected:
    QString backupFile() const { return server.settings().sc_backupFileName; }
    void setDays(int data, int backup, int log) {
        ServerSettings s = server.settings();
        s.sc_dataPreservationDays = data;
        s.sc_backupPreservationDays = backup;
        s.sc_logDeleteDays = log;
        server.setSettings(s);
    }
};

} // namespace

TEST_F(BackupTest, FirstRunCreatesEveryMissingFile) {
    server.backup();
    for (const QString& f : {dataFile(), backupFile(), logFile()})
        EXPECT_TRUE(text::exists(f)) << f.toStdString();
}

TEST_F(BackupTest, CutOffsAreWholeDaysAndKeepTheTimeOfDay) {
    setDays(3, 400, 90);
    const QString exactly3 = record(clock, 3);
    const QString older3 = record(clock, 3, -1);
    const QString exactly400 = record(clock, 400);
    const QString older400 = record(clock, 400, -1);
    writeBytes(backupFile(), cp932Lines({older400, exactly400, u("junk")}));
    writeBytes(dataFile(), cp932Lines({record(clock, 0, -5, "new"), older3, exactly3}));
    server.backup();
    EXPECT_EQ(text::readLines(dataFile()), (QStringList{exactly3, record(clock, 0, -5, "new")}));
    EXPECT_EQ(text::readLines(backupFile()), (QStringList{exactly400, older3}));
}

TEST_F(BackupTest, MovedRecordsFollowTheBackupInDataFileOrder) {
    const QString a = record(clock, 5, 10, "a");
    const QString b = record(clock, 9, 0, "b");
    const QString archived = record(clock, 4, 0, "archived");
    writeBytes(backupFile(), cp932Lines({archived}));
    writeBytes(dataFile(), cp932Lines({a, b}));
    server.backup();
    EXPECT_EQ(text::readLines(backupFile()), (QStringList{archived, a, b}));
    EXPECT_TRUE(readBytes(dataFile()).isEmpty());
}

TEST_F(BackupTest, NothingToMoveLeavesTheDataFileByteForByte) {
    const QByteArray bytes =
        cp932Lines({record(clock, 0, -2, "z"), record(clock, 1)}) + "\r\nnote\n";
    writeBytes(dataFile(), bytes);
    server.backup();
    EXPECT_EQ(readBytes(dataFile()), bytes);
}

TEST_F(BackupTest, ZeroBackupDaysDropsOlderRecordsButKeepsThisRunsMoves) {
    setDays(3, 0, 90);
    const QString moved = record(clock, 5);
    writeBytes(backupFile(), cp932Lines({record(clock, 1)}));
    writeBytes(dataFile(), cp932Lines({moved}));
    server.backup();
    EXPECT_EQ(text::readLines(backupFile()), QStringList{moved});
    clock.advanceSecs(1);
    server.backup();
    EXPECT_TRUE(text::readLines(backupFile()).isEmpty());
}

TEST_F(BackupTest, UnreadableRecordsAndLogLinesStayWhereTheyAre) {
    const QString broken =
        tabJoin({kRecordMarker, u("not a time"), u("1"), u("x")}, TabMode::Loose);
    const QString old = record(clock, 10);
    writeBytes(dataFile(), cp932Lines({broken, old}));
    writeBytes(backupFile(), cp932Lines({broken}));
    writeBytes(logFile(), cp932Lines({u(""), u("2020/01/01 00:00:00\tPC\t\t\told")}));
    server.backup();
    EXPECT_EQ(text::readLines(dataFile()), QStringList{broken});
    EXPECT_EQ(text::readLines(backupFile()), (QStringList{broken, old}));
    EXPECT_EQ(text::readLines(logFile()), QStringList{QString()});
}

TEST_F(BackupTest, RemainingRecordsAreSortedOldestFirst) {
    const QString late = record(clock, 0, -1, "late");
    const QString early = record(clock, 2, 0, "early");
    const QString mid = record(clock, 1, 0, "mid");
    writeBytes(dataFile(), cp932Lines({late, record(clock, 7), early, mid}));
    server.backup();
    EXPECT_EQ(text::readLines(dataFile()), (QStringList{early, mid, late}));
}

TEST_F(BackupTest, AFailedBackupWriteLosesNoRecord) {
    // Files may not grow beyond 4 KiB: the moved 8 KiB record cannot reach the backup file,
    // while the shortened data file would still fit. The data file must keep the record.
    const QString old = record(clock, 10, 0, QByteArray(8192, 'x').constData());
    const QString recent = record(clock, 0);
    writeBytes(dataFile(), cp932Lines({old, recent}));
    {
        const test::FileSizeLimit limit(4096);
        EXPECT_THROW(server.backup(), IoError);
    }
    EXPECT_EQ(text::readLines(dataFile()), (QStringList{old, recent}));
}

TEST_F(BackupTest, LogPassPurgesOldLines) {
    setDays(3, 400, 30);
    writeBytes(logFile(), cp932Lines({u("2025/11/01 00:00:00\tPC\t\t\told"),
                                      u("2025/12/01 00:00:00\tPC\t\t\tnew")}));
    server.backup();
    EXPECT_EQ(text::readLines(logFile()), QStringList{u("2025/12/01 00:00:00\tPC\t\t\tnew")});
}
