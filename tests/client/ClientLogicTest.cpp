/*
 * Tests the client logic's local operations: turning a record into its display line, sorting
 * record lists newest-first or oldest-first, appending CP932 log lines, removing leftover
 * temporary files and purging old log lines on backup. The fixture builds a TClientLogic on a
 * temporary folder, a manual clock fixed at 2025/12/08 12:00 and a fixed host identity, so every
 * timestamp and identity in the expected bytes is predictable. Its connection is never opened. The
 * free tests use only static members and need no fixture.
 */
#include "client/core/ClientLogic.h"

#include "client/core/RemoteThread.h"
#include "common/RecordCodec.h"
#include "platform/errors/Errors.h"
#include "platform/text/TextFile.h"
#include "tests/support/FixedHostInfo.h"
#include "tests/support/ManualClock.h"
#include "tests/support/TestFiles.h"

#include <QFile>
#include <gtest/gtest.h>

using namespace qelm;
using test::cp932Lines;
using test::readBytes;
using test::u;
using test::writeBytes;

namespace {

// A client logic object whose connection is never opened: only local operations run.
class ClientLogicTest : public ::testing::Test {
protected:
    // The log goes into the test's own folder. The 30-day limit is what puts the backup test's
    // cutoff at exactly 2025/11/08 12:00:00.
    ClientLogicTest() {
        logic.cc_LogFileName = logFile;
        logic.cc_LogDeleteDays = 30;
    }

    test::TempFolder dir;
    QString logFile = dir.path(QStringLiteral("qelm_logFile.txt"));
    // Every expected log timestamp and the backup cutoff are derived from this fixed noon; nothing
    // reads the real time.
    ManualClock clock{QDateTime(QDate(2025, 12, 8), QTime(12, 0))};
    FixedHostInfo host{u("PC01"), u("10.0.0.5"), u("00-1A-2B-3C-4D-5E")};
    RemoteThread calls{u("calls")};
    TClientLogic logic{calls, dir.path(QStringLiteral("qelmClient.ini")), clock, host};
};

// Builds a strict tab-joined record with the text as the fourth field, the group fifth, the
// keyword sixth and the sender last. The level field is fixed at "3" and the host fields match the
// fixture's host.
QString record(const char* dateTime, const char* group, const char* keyword, const char* sender,
               const char* text) {
    return tabJoin({kRecordMarker, u(dateTime), u("1"), u(text), u(group), u(keyword), u("3"),
                    u("123"), u("PC01"), u("00-1A-2B-3C-4D-5E"), u("10.0.0.5"), u(sender)},
                   TabMode::Strict);
}

} // namespace

TEST(ClientDisplayLine, ShowsTimeGroupKeywordSenderAndTheTextOnItsOwnLines) {
    // A form feed in the text becomes a CRLF, and the text starts on its own line after a tab.
    EXPECT_EQ(TClientLogic::clientDisplayLine(
                  record("2025/12/08 12:00:00", "グループＡ", "営業", "山田", "一行目\f二行目")),
              u("■2025/12/08 12:00:00 [グループＡ/営業]  送信者：山田\r\n\t一行目\r\n二行目"));
    // Empty group, keyword, sender and text still leave the fixed frame: brackets, slash, sender
    // label and the tab.
    EXPECT_EQ(TClientLogic::clientDisplayLine(record("2025/12/08 12:00:00", "", "", "", "")),
              u("■2025/12/08 12:00:00 [/]  送信者：\r\n\t"));
}

// Both sorts reorder the caller's list in place and return the display lines in that new order. An
// empty list gives an empty result.
TEST(ClientMessageLists, SortTheCallersListAndDescribeEachEntryInTheNewOrder) {
    const QString early = record("2025/12/07 09:00:00", "A", "", "taro", "early");
    const QString mid = record("2025/12/08 08:00:00", "A", "", "taro", "mid");
    const QString late = record("2025/12/08 10:30:00", "", "", "hanako", "late");
    struct Case {
        const char* name;
        QStringList (*sort)(QStringList&);
        QStringList order;
    };
    const Case cases[] = {
        {"MsgList: newest first", &TClientLogic::MsgList, {late, mid, early}},
        {"MsgList2: oldest first", &TClientLogic::MsgList2, {early, mid, late}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Deliberately out of order, so that neither expected order can come from leaving the list
        // as it was.
        QStringList SL{mid, late, early};
        const QStringList shown = c.sort(SL);
        // The list passed by reference is itself reordered, not only the returned display lines.
        EXPECT_EQ(SL, c.order);
        ASSERT_EQ(shown.size(), SL.size());
        for (qsizetype i = 0; i < SL.size(); ++i)
            EXPECT_EQ(shown[i], TClientLogic::clientDisplayLine(SL[i]));

        QStringList empty;
        EXPECT_TRUE(c.sort(empty).isEmpty());
    }
}

TEST(ClientMessageLists, MsgList2IgnoresLetterCaseInOneFixedOrder) {
    // Same time: the text decides. By code unit "Banana" < "apple"; without case the other
    // way round. Lines equal but for case keep a fixed order (capitals first).
    const QString apple = record("2025/12/08 10:00:00", "", "", "", "apple");
    const QString banana = record("2025/12/08 10:00:00", "", "", "", "Banana");
    const QString bananaLower = record("2025/12/08 10:00:00", "", "", "", "banana");
    // Two different starting orders give one result, so the order of lines that differ only in
    // case does not depend on their input order.
    for (QStringList SL :
         {QStringList{bananaLower, banana, apple}, QStringList{apple, bananaLower, banana}}) {
        TClientLogic::MsgList2(SL);
        EXPECT_EQ(SL, (QStringList{apple, banana, bananaLower}));
    }
}

// unyolog writes the identity it is given, and unyolog2 writes the host's own. Each line is time,
// name, IP, MAC and text, although unyolog takes the MAC before the IP. Double quotes and the
// trailing CRLF are dropped from the text.
TEST_F(ClientLogicTest, UnyologWritesOneLineWithTheGivenOrOwnIdentity) {
    EXPECT_TRUE(
        logic.unyolog(u("PC09"), u("00-11-22-33-44-55"), u("10.0.0.9"), u("say \"hi\"\r\n")));
    // One second on, so the second line is stamped 12:00:01 and the lines are told apart by time.
    clock.advanceSecs(1);
    EXPECT_TRUE(logic.unyolog2(u("<QelmClient start>")));
    EXPECT_EQ(readBytes(logFile),
              cp932Lines({u("2025/12/08 12:00:00\tPC09\t10.0.0.9\t00-11-22-33-44-55\tsay hi"),
                          u("2025/12/08 12:00:01\tPC01\t10.0.0.5\t00-1A-2B-3C-4D-5E\t"
                            "<QelmClient start>")}));
}

TEST_F(ClientLogicTest, ALineThatCannotBeAppendedIsLostAndReportedAsFalse) {
    const QByteArray existing = cp932Lines({u("2025/12/08 11:00:00\tPC01\t\t\tearlier")});
    writeBytes(logFile, existing);
    {
        // Limiting the file to its current size makes every append fail. Both calls then return
        // false and write nothing, not even part of a line.
        const test::FileSizeLimit limit(existing.size());
        EXPECT_FALSE(logic.unyolog2(u("<QelmClient start>")));
        EXPECT_FALSE(logic.unyolog(u("PC01"), u(""), u(""), u("x")));
    }
    // Checked after the block, once the size limit is lifted.
    EXPECT_EQ(readBytes(logFile), existing);
}

// A log that cannot be created at all (its folder is missing) throws IoError instead of returning
// false as a failed append does.
TEST_F(ClientLogicTest, ALogFileThatCannotBeCreatedIsAnError) {
    logic.cc_LogFileName = dir.path(QStringLiteral("missing/log.txt"));
    EXPECT_THROW(logic.unyolog2(u("<QelmClient start>")), IoError);
}

// Only names of the form ".<settings or log file name>.tmp-<suffix>" beside those files are
// removed. The ".other.txt.tmp-" file shares the pattern but not a name the client uses, so it
// stays, as do backups and copies.
TEST_F(ClientLogicTest, TemporariesLeftBesideTheSettingsAndTheLogAreRemovedAndNothingElse) {
    writeBytes(logFile, "kept\r\n");
    const QStringList strays{u(".qelmClient.ini.tmp-aB3xYz"), u(".qelm_logFile.txt.tmp-Q7ty0p")};
    const QStringList others{u("qelmClient.ini.backup"), u("qelmClient.ini.copy01"),
                             u(".other.txt.tmp-aB3xYz")};
    for (const QString& name : strays + others)
        writeBytes(dir.path(name), "partial");
    QStringList removed = logic.removeStrayTemporaries();
    // Sorted because the order of removal is not part of the contract.
    removed.sort();
    EXPECT_EQ(removed, (QStringList{dir.path(strays[0]), dir.path(strays[1])}));
    for (const QString& name : others)
        EXPECT_TRUE(QFile::exists(dir.path(name))) << name.toStdString();
    EXPECT_EQ(readBytes(logFile), QByteArray("kept\r\n"));
}

TEST_F(ClientLogicTest, BackupPurgesLogLinesOlderThanTheSetDays) {
    // Backup on a missing log creates it empty.
    logic.backup();
    EXPECT_TRUE(QFile::exists(logFile));
    EXPECT_TRUE(readBytes(logFile).isEmpty());

    // Cutoff is now minus 30 days, 2025/11/08 12:00:00. A line stamped exactly at the cutoff is
    // kept and one a second earlier is dropped.
    const QString old = u("2025/11/08 11:59:59\tPC01\t\t\told");   // 30 days and a second
    const QString edge = u("2025/11/08 12:00:00\tPC01\t\t\tedge"); // exactly 30 days
    const QString recent = u("2025/12/08 11:00:00\tPC01\t\t\trecent");
    writeBytes(logFile, cp932Lines({old, edge, recent}));
    logic.backup();
    EXPECT_EQ(readBytes(logFile), cp932Lines({edge, recent}));

    // With 90 days the same old line is within range. Switching the file name also shows that
    // backup works on the current cc_LogFileName.
    logic.cc_LogDeleteDays = 90;
    logic.cc_LogFileName = dir.path(QStringLiteral("other.txt"));
    writeBytes(logic.cc_LogFileName, cp932Lines({old}));
    logic.backup();
    EXPECT_EQ(readBytes(logic.cc_LogFileName), cp932Lines({old}));
}
