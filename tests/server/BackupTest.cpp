/*
 * Tests of the backup run: server.backup() moves records older than the data file's days to the
 * end of the backup file, drops backup records older than the backup days, purges old log lines
 * and sorts the records it keeps. Each test writes the data, backup and log files, runs a backup
 * under the fixture's manual clock and reads the files back. Failure tests check that an IoError
 * leaves every record in at least one file and that the next run moves it only once. The last test
 * calls runBackup directly on its own MessageStore to check arrival numbers.
 */
#include "server/core/Backup.h"

#include "common/RecordCodec.h"
#include "platform/text/TextFile.h"
#include "server/core/MessageStore.h"
#include "tests/server/ServerFixture.h"
#include "tests/support/ManualClock.h"

#include <QFile>
#include <gtest/gtest.h>
#include <mutex>

using namespace qelm;
using test::cp932Lines;
using test::readBytes;
using test::u;
using test::writeBytes;

namespace {

// A record line dated `daysAgo` days (and `secs` seconds) before the fixture's clock.
QString record(const ManualClock& clock, int daysAgo, int secs = 0, const char* text = "m") {
    // Days are taken off first and seconds then added, so a negative `secs` makes the record
    // older: record(clock, 3, -1) lies 3 days and 1 second before now.
    const QString time =
        datetime::format(clock.nowValue() - datetime::days(daysAgo) + datetime::seconds(secs));
    return tabJoin({kRecordMarker, time, u("1"), u(text), QString(), QString(), u("0"), u("1"),
                    u("PC"), QString(), QString(), u("s")},
                   TabMode::Loose);
}

class BackupTest : public ::testing::Test, protected test::ServerFixture {
protected:
    QString backupFile() const { return server.settings().sc_backupFileName; }
    // Changes go through a copy of the settings and setSettings; the arguments are the data,
    // backup and log days, in that order.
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
    // With data days 3, exactly3 stays and older3, one second past the cut-off, moves; with backup
    // days 400, older400 is dropped and exactly400 kept.
    setDays(3, 400, 90);
    const QString exactly3 = record(clock, 3);
    const QString older3 = record(clock, 3, -1);
    const QString exactly400 = record(clock, 400);
    const QString older400 = record(clock, 400, -1);
    writeBytes(backupFile(), cp932Lines({older400, exactly400, u("junk")}));
    writeBytes(dataFile(), cp932Lines({record(clock, 0, -5, "new"), older3, exactly3}));
    server.backup();
    // The kept records come back sorted oldest first, so exactly3 is now ahead of the record 5
    // seconds old.
    EXPECT_EQ(text::readLines(dataFile()), (QStringList{exactly3, record(clock, 0, -5, "new")}));
    // A line that is not a record stays: a person may mend it.
    EXPECT_EQ(text::readLines(backupFile()), (QStringList{exactly400, u("junk"), older3}));
}

TEST_F(BackupTest, MovedRecordsFollowTheBackupInDataFileOrder) {
    const QString a = record(clock, 5, 10, "a");
    const QString b = record(clock, 9, 0, "b");
    const QString archived = record(clock, 4, 0, "archived");
    writeBytes(backupFile(), cp932Lines({archived}));
    writeBytes(dataFile(), cp932Lines({a, b}));
    server.backup();
    // a (5 days ago) precedes b (9 days ago) because moved records keep their data file order
    // rather than being sorted by date; the backup file's own records are not re-sorted either, as
    // archived (4 days) stays first.
    EXPECT_EQ(text::readLines(backupFile()), (QStringList{archived, a, b}));
    EXPECT_TRUE(readBytes(dataFile()).isEmpty());
}

TEST_F(BackupTest, NothingToMoveLeavesTheDataFileByteForByte) {
    // The CRLF after the last record ends it, leaving an empty line and a line without a record;
    // byte equality shows an untouched file is not rewritten.
    const QByteArray bytes =
        cp932Lines({record(clock, 0, -2, "z"), record(clock, 1)}) + "\r\nnote\n";
    writeBytes(dataFile(), bytes);
    server.backup();
    EXPECT_EQ(readBytes(dataFile()), bytes);
}

TEST_F(BackupTest, ZeroBackupDaysDropsOlderRecordsButKeepsThisRunsMoves) {
    // Backup days 0: the first run drops the 1-day-old backup record but keeps the 5-day-old one
    // it moved; one second later the second run drops that too.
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
    // The time field cannot be parsed, so the record stays in both files; the log keeps its empty
    // line and loses the dated 2020 line.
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
    // record(clock, 7) is past the data file's days and moves; early, mid and late stay and are
    // reordered.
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
        // The limit is scoped so that the reads below are not held to 4 KiB.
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

// A run stopped after the backup file was written and before the data file lost the moved
// records (killed, or the data file could not be written) leaves them in both files; the
// next run moves them once.
TEST_F(BackupTest, RecordsThatAStoppedRunLeftInBothFilesEndUpOnce) {
    const QString archived = record(clock, 9, 0, "archived");
    const QString old1 = record(clock, 5, 0, "old1");
    const QString old2 = record(clock, 4, 0, "old2");
    const QString recent = record(clock, 0, -5, "recent");
    struct Case {
        const char* name;
        QStringList backup, data;
        QStringList backupAfter, dataAfter;
        // The data file's days, when they were raised between the stopped run and this one.
        int dataDays = 0;
    };
    // In "a record twice", one data file copy of old1 matches the copy already in the backup and
    // the other is appended. In "days raised", data days 30 leave old2 (4 days) due to stay, but
    // old1 leaves the data file because the backup already holds it.
    const Case cases[] = {
        {"left in both", {archived, old1}, {old1, recent}, {archived, old1}, {recent}},
        {"and one more due since",
         {archived, old1},
         {old2, old1, recent},
         {archived, old1, old2},
         {recent}},
        {"a record twice in the data file",
         {archived, old1},
         {old1, old1, recent},
         {archived, old1, old1},
         {recent}},
        {"the data file's days raised since",
         {archived, old1},
         {old2, old1, recent},
         {archived, old1},
         {old2, recent},
         30},
    };
    // Settings persist across iterations, so cases without dataDays set the default back
    // explicitly.
    const int days = server.settings().sc_dataPreservationDays;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ServerSettings settings = server.settings();
        settings.sc_dataPreservationDays = c.dataDays != 0 ? c.dataDays : days;
        server.setSettings(settings);
        writeBytes(backupFile(), cp932Lines(c.backup));
        writeBytes(dataFile(), cp932Lines(c.data));
        server.backup();
        EXPECT_EQ(text::readLines(backupFile()), c.backupAfter);
        EXPECT_EQ(text::readLines(dataFile()), c.dataAfter);
        // The server answers from the data file as it is after the run.
        EXPECT_EQ(server.getFullMsgList(false), c.dataAfter);
    }
}

TEST_F(BackupTest, ADataFileThatCannotBeRewrittenKeepsItsRecordsAndTheNextRunMovesThemOnce) {
    const QString old = record(clock, 5, 0, "old");
    const QString recent = record(clock, 0, -5, "recent");
    writeBytes(dataFile(), cp932Lines({old, recent}));
    // The backup file is written before the data file, so the failed run leaves old in both files.
    QFile::setPermissions(dataFile(), QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
    EXPECT_THROW(server.backup(), IoError);
    EXPECT_EQ(text::readLines(dataFile()), (QStringList{old, recent}));
    EXPECT_EQ(text::readLines(backupFile()), QStringList{old});

    QFile::setPermissions(dataFile(), QFile::ReadOwner | QFile::WriteOwner);
    // With write access back, old leaves the data file and is not appended a second time.
    server.backup();
    EXPECT_EQ(text::readLines(dataFile()), QStringList{recent});
    EXPECT_EQ(text::readLines(backupFile()), QStringList{old});
}

// Moved and kept lines keep their bytes, also those that a decode and encode would change.
TEST_F(BackupTest, LinesKeepTheirBytesThroughARun) {
    const auto bytesOf = [this](int daysAgo, const char* hexText) {
        QByteArray line = text::encodeCp932(record(clock, daysAgo, 0, "TEXT")) + "\r\n";
        return line.replace("TEXT", QByteArray::fromHex(hexText));
    };
    const QByteArray archived = bytesOf(9, "ED40"); // NEC-selected IBM extension
    const QByteArray moved = bytesOf(5, "8790");    // ≒ in the NEC row
    const QByteArray stays = bytesOf(0, "80FD");    // bytes CP932 does not use
    writeBytes(backupFile(), archived + "note by hand\n");
    writeBytes(dataFile(), moved + stays);
    server.backup();
    // Compared as hex so that a mismatch prints the differing bytes.
    EXPECT_EQ(readBytes(backupFile()).toHex(), (archived + "note by hand\n" + moved).toHex());
    EXPECT_EQ(readBytes(dataFile()).toHex(), stays.toHex());
}

TEST_F(BackupTest, ABackupFileWithAByteOrderMarkGetsMovedRecordsInItsEncoding) {
    const QString archived = record(clock, 9, 0, "保存");
    const QString old = record(clock, 5, 0, "古い");
    for (const text::Encoding encoding :
         {text::Encoding::Utf16LE, text::Encoding::Utf16BE, text::Encoding::Utf8Bom}) {
        // Each pass rewrites the backup file in the encoding under test, with its byte order mark,
        // before moving old into it.
        text::writeLines(backupFile(), {archived}, encoding);
        writeBytes(dataFile(), cp932Lines({old}));
        server.backup();
        const text::TextDocument doc = text::readDocument(backupFile());
        EXPECT_EQ(doc.encoding, encoding);
        EXPECT_EQ(doc.lines, (QStringList{archived, old}));
    }
}

// Waiting PCs are given what arrived since their cursor: records that a run keeps or sorts
// are not new.
TEST_F(BackupTest, RecordsKeptByARunKeepTheirArrivalNumbers) {
    MessageStore store(clock);
    int told = 0;
    // told counts every arrival notice the store sends.
    store.setArrivalListener([&told](const QStringList&) { ++told; });
    writeBytes(dataFile(), cp932Lines({record(clock, 0, -9, "b"), record(clock, 5, 0, "old"),
                                       record(clock, 0, -20, "a")}));
    const DateTimeValue now = clock.nowValue();
    // Without a cursor all three records come back; first.next is the cursor the second query
    // resumes from.
    const WaitSelection first = store.arrivals(dataFile(), std::nullopt, 0, now, {});
    ASSERT_EQ(first.records.size(), 3);
    // Reset so that only notices from the run are counted.
    told = 0;
    std::mutex logMutex;
    // A mutex of its own stands for the lock on the log file that runBackup is handed.
    runBackup(server.settings(), now, store, logMutex);
    ASSERT_EQ(text::readLines(dataFile()).size(), 2);
    const WaitSelection next = store.arrivals(dataFile(), first.next, 0, now, {});
    EXPECT_TRUE(next.records.isEmpty());
    // The sequence number stays where it was: neither the move of old nor the sort of b and a
    // counts as an arrival.
    EXPECT_EQ(next.next.seq, first.next.seq);
    EXPECT_EQ(told, 0);
}
