#include "common/RecordCodec.h"
#include "platform/text/TextFile.h"
#include "server/core/MessageStore.h"
#include "tests/server/ServerFixture.h"

#include <QSet>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>

using namespace qelm;
using test::cp932Lines;
using test::readBytes;
using test::u;
using test::writeBytes;

namespace {

// A record line dated `secsAgo` seconds before `now`.
QString record(DateTimeValue now, int secsAgo, const QString& text) {
    return tabJoin({kRecordMarker, datetime::format(now - datetime::seconds(secsAgo)), u("1"), text,
                    QString(), QString(), u("0"), u("1"), u("PC"), QString(), QString(), u("s")},
                   TabMode::Loose);
}

QStringList texts(const QStringList& records) {
    QStringList out;
    for (const QString& r : records)
        out << csvValue(r, field::MessageText);
    return out;
}

class BackupRaceTest : public ::testing::Test, protected test::ServerFixture {
protected:
    QString backupFile() const { return server.settings().sc_backupFileName; }
    // Enough archived and old records that the run takes a while.
    void fillFiles(int archived, int old, int recent) {
        const DateTimeValue now = clock.nowValue();
        QStringList backup, data;
        for (int i = 0; i < archived; ++i)
            backup << record(now, 10 * 86400 + i, u("archived%1").arg(i));
        for (int i = 0; i < old; ++i)
            data << record(now, 4 * 86400 + i, u("old%1").arg(i));
        for (int i = 0; i < recent; ++i)
            data << record(now, 3600 + i, u("recent%1").arg(i));
        writeBytes(backupFile(), cp932Lines(backup));
        writeBytes(dataFile(), cp932Lines(data));
    }
    // A backup run on a thread of its own, started when this returns.
    std::thread backupRunning() {
        std::atomic<bool> started = false;
        std::thread backup([&] {
            started = true;
            server.backup();
        });
        while (!started)
            std::this_thread::yield();
        return backup;
    }
};

} // namespace

// Posts and polls go on while the backup moves records: every record ends up exactly once
// in the data file or the backup file, and the data file is what the server answers from.
TEST_F(BackupRaceTest, PostsDuringABackupRunAreNeitherLostNorDuplicated) {
    constexpr int kOld = 2000;
    constexpr int kPosts = 150;
    fillFiles(20000, kOld, 500);
    std::thread backup = backupRunning();
    std::thread poster([&] {
        for (int i = 0; i < kPosts; ++i)
            server.registMessage(request(u("2025/12/08 11:59:00"), u("posted%1").arg(i)));
    });
    for (int i = 0; i < 50; ++i)
        server.getCheckMsgList(0, QString(), u("00-11-22-33-44-55"), QString(), QString(),
                               QString());
    backup.join();
    poster.join();

    const QStringList data = texts(text::readLines(dataFile()));
    const QStringList archive = texts(text::readLines(backupFile()));
    EXPECT_EQ(data.size() + archive.size(), 20000 + kOld + 500 + kPosts);
    const QStringList all = data + archive;
    EXPECT_EQ(QSet<QString>(all.begin(), all.end()).size(), all.size());
    for (int i = 0; i < kPosts; ++i)
        EXPECT_TRUE(data.contains(u("posted%1").arg(i))) << i;
    EXPECT_EQ(data.filter(u("old")).size(), 0);
    EXPECT_EQ(archive.filter(u("old")).size(), kOld);
    EXPECT_EQ(texts(server.getFullMsgList(false)), data);
}

// Deletions go on while the backup moves records: a record whose deletion was answered true
// is in neither file afterwards, also when the run was moving it.
TEST_F(BackupRaceTest, RecordsDeletedDuringABackupRunStayDeleted) {
    constexpr int kOld = 2000;
    fillFiles(20000, kOld, 500);
    const DateTimeValue now = clock.nowValue();
    std::thread backup = backupRunning();
    QStringList deleted;
    for (int i = 0; i < kOld; i += 5) {
        const DateTimeValue time =
            datetime::parse(datetime::format(now - datetime::seconds(4 * 86400 + i)));
        if (server.DeleteMsg(time, 1))
            deleted << u("old%1").arg(i);
    }
    backup.join();

    const QStringList data = texts(text::readLines(dataFile()));
    const QStringList archive = texts(text::readLines(backupFile()));
    for (const QString& gone : deleted) {
        EXPECT_FALSE(data.contains(gone)) << gone.toStdString();
        EXPECT_FALSE(archive.contains(gone)) << gone.toStdString();
    }
    EXPECT_EQ(data.size() + archive.size(), 20000 + kOld + 500 - deleted.size());
}

// Lines that reach the log while the purge rewrites it stay in it.
TEST_F(BackupRaceTest, LogLinesWrittenDuringThePurgeAreKept) {
    constexpr int kPcs = 200;
    QStringList log;
    for (int i = 0; i < 20000; ++i)
        log << u("2025/01/01 00:00:00\tPC\t10.0.0.9\t\told line %1").arg(i);
    for (int i = 0; i < 20000; ++i)
        log << u("2025/12/01 00:00:00\tPC\t10.0.0.9\t\trecent line %1").arg(i);
    writeBytes(logFile(), cp932Lines(log));
    std::thread backup = backupRunning();
    for (int i = 0; i < kPcs; ++i)
        server.getCheckMsgList(0, QString(), u("MAC%1").arg(i), QString(), QString(), QString());
    backup.join();

    const QStringList lines = text::readLines(logFile());
    EXPECT_EQ(lines.filter(u("Connection Start")).size(), kPcs);
    EXPECT_EQ(lines.filter(u("recent line")).size(), 20000);
    EXPECT_EQ(lines.filter(u("old line")).size(), 0);
}

// The data file's rewrite works on the file as it is when the other writers are held off:
// what was appended or edited since the run chose the records to move stays, and the moved
// records leave it once each.
TEST_F(BackupRaceTest, RewriteWorksOnTheFileAsItIsThen) {
    const DateTimeValue now = clock.nowValue();
    const QString moved = record(now, 5 * 86400, u("moved"));
    const QString kept = record(now, 60, u("kept"));
    const QString appended = record(now, 30, u("appended"));
    const QString edited = record(now, 60, u("edited by hand"));
    MessageStore store(clock);
    struct Case {
        const char* name;
        QStringList change;
        QStringList result;
    };
    const QStringList start{moved, kept};
    const Case cases[] = {
        {"nothing", start, {kept}},
        {"appended", start + QStringList{appended}, {kept, appended}},
        {"edited", {moved, edited}, {edited}},
        {"moved record deleted", {kept}, {kept}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeBytes(dataFile(), cp932Lines(start));
        ASSERT_EQ(store.records(dataFile(), false), start);
        writeBytes(dataFile(), cp932Lines(c.change));
        store.rewrite(dataFile(), [&](const RecordIndex& index) {
            QByteArray bytes = index.bytes();
            const QByteArray line = cp932Lines({moved});
            const qsizetype at = bytes.indexOf(line);
            return at < 0 ? bytes : bytes.remove(at, line.size());
        });
        EXPECT_EQ(text::readLines(dataFile()), c.result);
        EXPECT_EQ(store.records(dataFile(), false), c.result);
    }
}
