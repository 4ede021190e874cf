/*
 * Tests the moving of a server's CP932 files (data, backup and PC roster) into the PostgreSQL
 * store with pgfiles::importFiles and back out with pgfiles::exportFiles, through the library
 * calls and through the server program's own command-line options. The fixture writes the three
 * files into a temporary folder and fills `files` with their paths, keeping the exact bytes in
 * `data` and `backup` so that exports can be compared byte for byte. pcRows reads the imported
 * roster straight from qelm_pcs, in roster order, for comparison with `rosterLines`. Each test
 * expects a database that starts empty, and an import succeeds only once per database.
 */
#include "server/pgstore/PgFileTransfer.h"

#include "platform/pg/PgConnection.h"
#include "server/core/DeliveryRoster.h"
#include "server/host/DataLock.h"
#include "server/pgstore/PgMessageStore.h"
#include "tests/pgstore/PgStoreFixture.h"
#include "tests/support/TestFiles.h"

#include <QFile>
#include <QProcess>

namespace qelm {
namespace {

using test::cp932Lines;
using test::PgStoreFixture;
using test::readBytes;
using test::record;
using test::TempFolder;
using test::u;
using test::writeBytes;

// A server's folder as years of use leave it: records in characters of every CP932 range,
// a line mended by hand that is no record, a blank line, and a roster.
class PgFileTransferTest : public PgStoreFixture {
protected:
    void SetUp() override {
        PgStoreFixture::SetUp();
        // Five lines: three records, of which the second ends in an empty field, plus a
        // hand-edited line and a blank line; the import counts all five as data and the last two
        // as notRecords.
        data = cp932Lines({
            record(u("2025/12/08 09:00:00"), 11, u("本日１５時より避難訓練を行います")),
            record(u("2025/12/08 09:30:00"), 12, u("波ダッシュ～、①②、髙橋、ｶﾀｶﾅ"), u("")),
            u("■\t手で直した行"),
            u(""),
            record(u("2025/12/09 10:00:00"), 13, u("未来の連絡"), u("全グループ")),
        });
        backup = cp932Lines({record(u("2025/11/01 08:00:00"), 1, u("古い連絡")),
                             record(u("2025/11/02 08:00:00"), 2, u("もっと古い"))});
        // One PC that only made contact and one that also answered, so that the roster holds one
        // row with empty runs and one row with runs.
        DeliveryRoster roster;
        roster.contact(
            {u("00-1A-2B-3C-4D-5E"), u("PC01"), u("10.0.0.5"), u("taro"), u("グループＡ")},
            datetime::parse(u("2025/12/08 09:00:00")));
        roster.answered(
            {u("00-1A-2B-3C-4D-5F"), u("PC02"), u("10.0.0.6"), u("hanako"), u("グループＢ")},
            {.from = 0, .calledAt = 1.5, .answeredAt = 1.5, .arrivedAfter = std::nullopt});
        rosterLines = roster.lines();
        writeBytes(folder.path(u("qelm_data.txt")), data);
        writeBytes(folder.path(u("qelm_backup.txt")), backup);
        // The trailing "x" is no roster line; the import skips it and counts it as rosterSkipped.
        writeBytes(folder.path(u("qelm_pcs.txt")), cp932Lines(rosterLines + QStringList{u("x")}));
        files = {.data = folder.path(u("qelm_data.txt")),
                 .backup = folder.path(u("qelm_backup.txt")),
                 .roster = folder.path(u("qelm_pcs.txt"))};
    }

    // Opens its own connection and joins each row's four columns with '|' in position order, so
    // that a whole roster compares as one list.
    QStringList pcRows() const {
        const pg::PgResult rows = pg::PgConnection::open(url)->exec(
            "SELECT mac_addr, host_name, group_name, runs FROM qelm_pcs ORDER BY position");
        QStringList out;
        for (int row = 0; row < rows.rows(); ++row)
            out.append(QStringList{rows.text(row, 0), rows.text(row, 1), rows.text(row, 2),
                                   rows.text(row, 3)}
                           .join(u'|'));
        return out;
    }

    TempFolder folder, out;
    QByteArray data, backup;
    QStringList rosterLines;
    ServerFiles files;
};

TEST_F(PgFileTransferTest, ImportedFilesComeBackByteForByte) {
    const ImportCounts counts = pgfiles::importFiles(url, files);
    EXPECT_EQ(counts.data, 5);
    EXPECT_EQ(counts.backup, 2);
    EXPECT_EQ(counts.notRecords, 2);
    EXPECT_EQ(counts.pcs, 2);
    EXPECT_EQ(counts.rosterSkipped, 1);

    pgfiles::exportFiles(url, out.path(u("data.txt")), out.path(u("backup.txt")));
    EXPECT_EQ(readBytes(out.path(u("data.txt"))), data);
    EXPECT_EQ(readBytes(out.path(u("backup.txt"))), backup);
    // The answered PC's runs column holds its roster line from the eighth tab-separated field to
    // the end, as written by DeliveryRoster::lines.
    EXPECT_EQ(pcRows(), (QStringList{u("00-1A-2B-3C-4D-5E|PC01|グループＡ|"),
                                     u("00-1A-2B-3C-4D-5F|PC02|グループＢ|") +
                                         rosterLines[1].section(u'\t', 7)}));

    // The imported records serve as posted ones: by arrival, the lines that are no records
    // never given; the backup's numbered before the data's.
    PgMessageStore store(url, clock);
    // Cursor 0 up to the end of 2025/12/08 gives only the two records of that day: the 12/09
    // record falls after the limit, and the two non-record lines are never served.
    const std::vector<StoredRecord> served =
        store.select(0, datetime::parse(u("2025/12/08 23:59:59")), QString());
    ASSERT_EQ(served.size(), 2u);
    // The two backup lines take arrivals 1 and 2, so the first data record's arrival must be at
    // least 3.
    EXPECT_GT(served[0].arrival, 2);
    EXPECT_EQ(store.backupRecords().size(), 2u);
    const QString later = record(u("2025/12/10 10:00:00"), 14);
    // A post after the import gets an arrival past every imported one, so the arrival sequence
    // continues beyond the import.
    EXPECT_GT(store.append(later), served[1].arrival);
}

TEST_F(PgFileTransferTest, ASecondImportIsRefusedAndChangesNothing) {
    pgfiles::importFiles(url, files);
    // Once the database holds data, even a roster on its own or an empty ServerFiles is refused,
    // and each refusal must say that nothing was imported.
    const struct {
        const char* name;
        ServerFiles files;
    } again[] = {
        {"the same files", files},
        {"only a roster", {.data = u(""), .backup = u(""), .roster = files.roster}},
        {"no files at all", {}},
    };
    for (const auto& c : again) {
        try {
            pgfiles::importFiles(url, c.files);
            ADD_FAILURE() << c.name << ": imported into a database that holds data";
        } catch (const Error& e) {
            EXPECT_TRUE(e.message().contains(u("nothing was imported"))) << e.what();
        }
    }
    // After the refusals, the export still gives the original data bytes and the two PC rows, so
    // no refused import changed anything.
    pgfiles::exportFiles(url, out.path(u("data.txt")), out.path(u("backup.txt")));
    EXPECT_EQ(readBytes(out.path(u("data.txt"))), data);
    EXPECT_EQ(pcRows().size(), 2);
}

TEST_F(PgFileTransferTest, AnImportIsRefusedOnceServersHavePosted) {
    // A single record appended by a server is enough for the import to refuse, and that record
    // stays the only one.
    PgMessageStore(url, clock).append(record(u("2025/12/08 12:00:00"), 1));
    EXPECT_THROW(pgfiles::importFiles(url, files), Error);
    EXPECT_EQ(PgMessageStore(url, clock).recordsAfter(0).size(), 1u);
}

TEST_F(PgFileTransferTest, APostRepeatedInTheDataFileIsStoredOnceAndCounted) {
    const QString post = record(u("2025/12/08 09:00:00"), 11);
    // The same post twice: it is stored once, and the second copy is counted as repeated instead
    // of as data.
    writeBytes(files.data, cp932Lines({post, post}));
    const ImportCounts counts = pgfiles::importFiles(url, files);
    EXPECT_EQ(counts.data, 1);
    EXPECT_EQ(counts.repeated, 1);
}

// The commands of the program itself, on the settings' files and database.
TEST_F(PgFileTransferTest, TheServerProgramImportsOnceAndExports) {
    const QString ini = folder.path(u("QelmServer.ini"));
    // The data file by its full name, so that the test takes the same lock as the program.
    writeBytes(ini, QByteArray("[qelmServer]\ndatabaseUrl=") + url.toUtf8() +
                        "\ndataFileName=" + files.data.toUtf8() + "\n");
    // Runs the built server program with the test's settings file, merging its standard output and
    // error streams, and waits at most 60 seconds; it returns the exit code and the output.
    const auto server = [&](const QStringList& arguments) {
        QProcess process;
        process.setWorkingDirectory(folder.dir().path());
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(QStringLiteral(QELM_SERVER_EXE), QStringList{u("--ini"), ini} + arguments);
        EXPECT_TRUE(process.waitForFinished(60000));
        return std::pair{process.exitCode(), QString::fromUtf8(process.readAll())};
    };

    {
        // A server on these files: the import would miss what it appends meanwhile.
        const DataLock running(ServerSettings::read(ini));
        // While the lock on the settings' data file is held, the import exits with 1 and appends
        // nothing, so lastArrival stays 0.
        const auto [locked, lockedText] = server({u("--import-files")});
        EXPECT_EQ(locked, 1) << lockedText.toStdString();
        EXPECT_EQ(PgMessageStore(url, clock).lastArrival(), 0);
    }
    const auto [imported, importText] = server({u("--import-files")});
    EXPECT_EQ(imported, 0) << importText.toStdString();
    EXPECT_TRUE(importText.contains(u("5 data lines, 2 backup lines"))) << importText.toStdString();
    const auto [refused, refusedText] = server({u("--import-files")});
    EXPECT_EQ(refused, 1);
    EXPECT_TRUE(refusedText.contains(u("nothing was imported"))) << refusedText.toStdString();

    const auto [exported, exportText] = server({u("--export-files"), out.dir().path()});
    EXPECT_EQ(exported, 0) << exportText.toStdString();
    EXPECT_EQ(readBytes(out.path(u("qelm_data.txt"))), data);
    EXPECT_EQ(readBytes(out.path(u("qelm_backup.txt"))), backup);

    // Without a database named anywhere, nothing runs.
    writeBytes(ini, "[qelmServer]\n");
    const auto [none, noneText] = server({u("--export-files"), out.dir().path()});
    EXPECT_EQ(none, 1);
    EXPECT_TRUE(noneText.contains(u("databaseUrl"))) << noneText.toStdString();
    // The option names it instead.
    QFile::remove(out.path(u("qelm_data.txt")));
    const auto [named, namedText] =
        server({u("--database-url"), url, u("--export-files"), out.dir().path()});
    EXPECT_EQ(named, 0) << namedText.toStdString();
    EXPECT_EQ(readBytes(out.path(u("qelm_data.txt"))), data);
}

} // namespace
} // namespace qelm
