/*
 * Runs the server inside a small tmpfs that the test mounts, so the disk can be filled or made
 * read-only under it. When mounting is not permitted, the test is skipped. The tests check that
 * while writes are impossible, each write answers 500 with the operating system's error text. They
 * also check that reads still work, the data file keeps its bytes, and after a restart standard
 * error names the files it could not write. The fixture's post() and poll() build registMessage
 * and checkMessage calls that all share one dateTime, so the tests can count stored messages by
 * that text.
 */
#include "common/RecordCodec.h"
#include "platform/datetime/DateTime.h"
#include "platform/text/TextFile.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/SmallFileSystem.h"
#include "tests/support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

using namespace qelm;
using test::readBytes;
using test::SmallFileSystem;
using test::u;

namespace {

class FullDiskTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The server's folder lies inside the small file system, so filling the file system leaves
        // the server no room.
        disk = std::make_unique<SmallFileSystem>(root.path(u("fs")), 512);
        // Skipped rather than failed, since mounting needs privileges a test run may not have.
        if (!disk->mounted())
            GTEST_SKIP() << "mounting a small tmpfs is not permitted here (" << disk->error()
                         << "); the full and read-only disk tests need root";
        server = std::make_unique<test::ServerProcess>(root.path(u("fs")));
        ASSERT_TRUE(server->start()) << server->standardError().toStdString();
    }
    // The server is stopped and released before the file system object, so no process is using the
    // folder when the disk goes away.
    void TearDown() override {
        if (server)
            server->stop();
        server.reset();
        disk.reset();
    }

    // Builds the request text as CRLF-separated key=value lines, with a messageText of length x's
    // and the given randam. CR and LF are escaped to \r and \n so the text fits inside a JSON
    // string.
    test::HttpReply post(int randam, int length = 10) {
        const QString request = u("dateTime=2025/12/08 11:00:00\r\nmessageText=") +
                                QString(length, u'x') + u("\r\nrandam=") + QString::number(randam) +
                                u("\r\n");
        return test::postJson(server->port(), "registMessage",
                              "{\"_parameters\":[\"" +
                                  request.toUtf8().replace("\r", "\\r").replace("\n", "\\n") +
                                  "\"]}");
    }
    test::HttpReply poll() {
        return test::postJson(server->port(), "checkMessage",
                              "{\"_parameters\":[0,\"\",\"AA\",\"10.0.0.5\",\"PC01\",\"taro\"]}");
    }
    QString dataFile() const { return server->path(u("qelm_data.txt")); }
    // Every line of the data file is a whole record.
    void expectWholeRecords(int count) {
        // A strict split into exactly 12 tab fields shows that no write left a cut-short record
        // behind.
        const QStringList lines = text::readLines(dataFile());
        EXPECT_EQ(lines.size(), count);
        for (const QString& line : lines)
            EXPECT_EQ(tabSplit(line, TabMode::Strict).size(), 12) << line.toStdString();
    }
    // Fills the file system up with a file of its own.
    void fill() {
        QFile filler(server->path(u("filler")));
        // Unbuffered makes each write reach the file system at once, so a write comes back short
        // as soon as space runs out.
        ASSERT_TRUE(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        const QByteArray block(4096, 'f');
        // The loop ends at the first write shorter than the 4096-byte block, when the disk is
        // full.
        while (filler.write(block) == block.size()) {
        }
    }

    test::TempFolder root;
    std::unique_ptr<SmallFileSystem> disk;
    std::unique_ptr<test::ServerProcess> server;
};

} // namespace

TEST_F(FullDiskTest, PostsFailWhileTheDiskIsFullAndWorkAgainWhenSpaceReturns) {
    for (int i = 1; i <= 3; ++i)
        ASSERT_EQ(post(i).status, 200);
    // The bytes before filling are compared at the end, to show that none of the failed calls
    // touched the file.
    const QByteArray before = readBytes(dataFile());
    fill();

    // A record longer than any slack left in the data file's last page.
    const test::HttpReply failed = post(4, 4000);
    EXPECT_EQ(failed.status, 500);
    EXPECT_TRUE(failed.body.contains("No space left on device")) << failed.body.toStdString();
    // Parsed from the same text as the posts, so it names their time exactly; 17 digits keep the
    // double whole in JSON.
    const QByteArray time = QByteArray::number(datetime::parse(u("2025/12/08 11:00:00")), 'g', 17);
    const test::HttpReply deletion =
        test::postJson(server->port(), "deleteMessage", "{\"_parameters\":[" + time + ",1]}");
    EXPECT_EQ(deletion.status, 500) << "a rewrite needs room for the new file";
    // randam 9 matches none of the posted 1 to 3.
    const test::HttpReply nothing =
        test::postJson(server->port(), "deleteMessage", "{\"_parameters\":[" + time + ",9]}");
    EXPECT_EQ(nothing.status, 200) << "nothing to delete: nothing to write";
    const test::HttpReply poll1 = poll();
    EXPECT_EQ(poll1.status, 200);
    // Three: the 4000-character post was not stored.
    EXPECT_EQ(poll1.body.count("2025/12/08 11:00:00"), 3);
    EXPECT_EQ(readBytes(dataFile()), before);

    ASSERT_TRUE(QFile::remove(server->path(u("filler"))));
    // Once the filler is gone, the same large post fits, giving the three earlier records plus
    // this one.
    EXPECT_EQ(post(5, 4000).status, 200);
    expectWholeRecords(4);
    EXPECT_EQ(poll().body.count("2025/12/08 11:00:00"), 4);
    // No temporary of a rewrite is left behind.
    for (const QString& name :
         QDir(server->path(QString())).entryList(QDir::Files | QDir::Hidden | QDir::System))
        EXPECT_FALSE(name.contains(u(".tmp-"))) << name.toStdString();
}

TEST_F(FullDiskTest, AReadOnlyDataFolderGivesClearErrorsAtStartAndOnPosts) {
    ASSERT_EQ(post(1).status, 200);
    // Made read-only after one record is stored, so reads have something to return.
    ASSERT_TRUE(disk->setReadOnly(true));
    const test::HttpReply failed = post(2);
    EXPECT_EQ(failed.status, 500);
    EXPECT_TRUE(failed.body.contains("Read-only file system")) << failed.body.toStdString();
    // The one stored message of ten x's is still served.
    EXPECT_EQ(poll().body.count("xxxxxxxxxx"), 1);

    server->stop();
    // Reading standard error here discards the first run's output, so the read after the second
    // stop sees only the restart's.
    server->standardError();
    ASSERT_TRUE(server->start());
    EXPECT_EQ(poll().body.count("xxxxxxxxxx"), 1);
    // After the restart, posts still fail and the file keeps its one record.
    EXPECT_EQ(post(3).status, 500);
    expectWholeRecords(1);
    server->stop();
    const QByteArray said = server->standardError();
    // The restart's standard error names both the data file and the backup file.
    for (const char* name : {"qelm_data.txt", "qelm_backup.txt"})
        EXPECT_TRUE(said.contains(name)) << name << " in: " << said.toStdString();
    // The settings file holds every key as the server writes it, so the start leaves it alone.
    EXPECT_FALSE(said.contains("QelmServer.ini")) << said.toStdString();
    EXPECT_TRUE(said.contains("Read-only file system")) << said.toStdString();
}
