/*
 * Checks OperationLog with a manual clock set to 2025/12/08 12:00 and a fixed host identity.
 * formatLine builds one tab-separated line of time, PC name, IP, MAC and message. append and
 * appendOwn add such lines to a file, and appendOwn uses the host's own name and addresses. purge
 * drops lines older than a number of days and keeps the other lines' bytes and the file's
 * encoding. Files are compared as raw bytes, against cp932Lines for the text cases.
 */
#include "common/OperationLog.h"

#include "platform/text/TextFile.h"
#include "tests/support/FixedHostInfo.h"
#include "tests/support/ManualClock.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

using namespace qelm;
using qelm::test::cp932Lines;
using qelm::test::readBytes;
using qelm::test::writeBytes;
using test::u;

namespace {

class OperationLogTest : public ::testing::Test {
protected:
    ManualClock clock{QDateTime(QDate(2025, 12, 8), QTime(12, 0))};
    FixedHostInfo host{u("SERVER1"), u("10.0.0.1"), u("00-1A-2B-3C-4D-5E")};
    OperationLog log{clock, host};
    // dir is declared before path, so it is built first and path can name log.txt inside it; the
    // file does not exist until a test creates it.
    test::TempFolder dir;
    QString path = dir.path(QStringLiteral("log.txt"));
};

} // namespace

TEST_F(OperationLogTest, LineHoldsTimeIdentityAndMessageWithoutQuotes) {
    struct Case {
        const char* msg;
        const char* line;
    };
    // Quotes are dropped, CR LF in the message folds to \f with the trailing space and break
    // removed, and a tab becomes a space, so the line always keeps its four separators.
    const Case cases[] = {
        {"PcCheck result:3",
         "2025/12/08 12:00:00\tPC01\t10.0.0.5\t00-11-22-33-44-55\tPcCheck result:3"},
        {"\"taro\" Connection Start",
         "2025/12/08 12:00:00\tPC01\t10.0.0.5\t00-11-22-33-44-55\ttaro Connection Start"},
        {"a\r\nb \r\n", "2025/12/08 12:00:00\tPC01\t10.0.0.5\t00-11-22-33-44-55\ta\fb"},
        {"x\ty", "2025/12/08 12:00:00\tPC01\t10.0.0.5\t00-11-22-33-44-55\tx y"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(OperationLog::formatLine(clock.nowValue(), u("PC01"), u("10.0.0.5"),
                                           u("00-11-22-33-44-55"), u(c.msg)),
                  u(c.line))
            << c.msg;
}

TEST_F(OperationLogTest, NoFieldCanForgeALineOrAFieldAndEveryFieldIsBounded) {
    struct Case {
        QString pcName, ipAddr, macAddr, msg, line;
    };
    // 100000 characters in every field; the expected line cuts PC name, IP and MAC to 255 and the
    // message to 4096.
    const QString longName(100000, u'h');
    // Outside the message, each CR, LF and tab becomes a space, so the injected date and end
    // marker stay inside the PC-name field; inside the message a CR still folds to \f.
    const Case cases[] = {
        {u("PC\r\n2025/12/08 12:00:00\tX\t\t\t<QelmServer end>"), u("10.0.0.5\t1"), u("00-11\n22"),
         u("m"),
         u("2025/12/08 12:00:00\tPC  2025/12/08 12:00:00 X   <QelmServer end>\t10.0.0.5 1\t"
           "00-11 22\tm")},
        {u("PC01"), u("1"), u("2"), u("taro\tConnection Start\r<QelmServer end>"),
         u("2025/12/08 12:00:00\tPC01\t1\t2\ttaro Connection Start\f<QelmServer end>")},
        {longName, longName, longName, QString(100000, u'm'),
         u("2025/12/08 12:00:00\t") + QString(255, u'h') + u'\t' + QString(255, u'h') + u'\t' +
             QString(255, u'h') + u'\t' + QString(4096, u'm')},
    };
    for (const Case& c : cases) {
        const QString line =
            OperationLog::formatLine(clock.nowValue(), c.pcName, c.ipAddr, c.macAddr, c.msg);
        EXPECT_EQ(line, c.line);
        // Four tabs mean exactly five fields, whatever the input.
        EXPECT_EQ(line.count(u'\t'), 4);
    }
}

TEST_F(OperationLogTest, FirstAppendCreatesTheFileAndLinesAccumulate) {
    // append takes the MAC before the IP, but the line holds the IP first.
    log.append(path, u("PC01"), u("00-11-22-33-44-55"), u("10.0.0.5"), u(" Connection Start"));
    // One second later, to show that each line takes the clock's time at its own append.
    clock.advanceSecs(1);
    log.appendOwn(path, u("<QelmServer start>"));
    EXPECT_EQ(
        readBytes(path),
        cp932Lines(
            {u("2025/12/08 12:00:00\tPC01\t10.0.0.5\t00-11-22-33-44-55\t Connection Start"),
             u("2025/12/08 12:00:01\tSERVER1\t10.0.0.1\t00-1A-2B-3C-4D-5E\t<QelmServer start>")}));
}

TEST_F(OperationLogTest, AppendIntoAMissingFolderThrows) {
    const QString bad = dir.path(QStringLiteral("missing/log.txt"));
    // A missing parent folder is not created, so the write fails with IoError.
    EXPECT_THROW(log.append(bad, u("a"), u("b"), u("c"), u("d")), IoError);
}

TEST_F(OperationLogTest, PurgeDropsLinesOlderThanTheCutOff) {
    // With the clock at 2025/12/08 12:00:00, 90 days back is 2025/09/09 12:00:00. The line one
    // second older is dropped, and the line exactly at the cut-off is kept.
    const QStringList lines = {
        u("2025/09/08 11:59:59\tPC\t\t\tninety-one days less a second"),
        u("2025/09/09 12:00:00\tPC\t\t\texactly ninety days"),
        u("2025/09/10 12:00:00\tPC\t\t\teighty-nine days"),
    };
    writeBytes(path, cp932Lines(lines));
    log.purge(path, 90);
    EXPECT_EQ(readBytes(path), cp932Lines(lines.mid(1)));
}

TEST_F(OperationLogTest, PurgeThatDropsNothingLeavesTheFileByteForByte) {
    // LF line ends and a missing final line end would change if the file were rewritten.
    const QByteArray bytes = "2025/12/01 00:00:00\tPC\t\t\tkept\n2025/12/02 00:00:00\tPC\t\t\tkept";
    writeBytes(path, bytes);
    log.purge(path, 90);
    EXPECT_EQ(readBytes(path), bytes);
}

TEST_F(OperationLogTest, PurgeKeepsLinesWithoutAReadableTime) {
    // The blank line and the note without a time are kept; only the 2024 line, older than 90 days,
    // goes.
    const QStringList lines = {u("2024/01/01 00:00:00\tPC\t\t\told"), u(""), u("hand edited note"),
                               u("2025/12/08 11:00:00\tPC\t\t\tnew")};
    writeBytes(path, cp932Lines(lines));
    log.purge(path, 90);
    EXPECT_EQ(readBytes(path), cp932Lines(lines.mid(1)));
}

TEST_F(OperationLogTest, PurgeCreatesAMissingFile) {
    // A missing log is created empty instead of being an error.
    log.purge(path, 90);
    EXPECT_TRUE(text::exists(path));
    EXPECT_TRUE(readBytes(path).isEmpty());
}

TEST_F(OperationLogTest, PurgeKeepsTheBytesOfTheLinesItKeeps) {
    // The kept part mixes an LF and a CR LF line end and holds bytes outside ASCII. Only the
    // dropped line's bytes may leave the file, so nothing that is kept is re-encoded or
    // normalised. Hex comparison makes a failure readable.
    const QByteArray kept = "2025/12/01 00:00:00\tPC\t\t\t" + QByteArray::fromHex("ED40878A80") +
                            "\n" + "note without time\r\n";
    writeBytes(path, "2020/01/01 00:00:00\tPC\t\t\told\r\n" + kept);
    log.purge(path, 90);
    EXPECT_EQ(readBytes(path).toHex(), kept.toHex());

    // A log in UTF-16 stays in UTF-16.
    const auto utf16 = [](const char* lines) {
        return text::encodeText(QString::fromUtf8(lines), text::Encoding::Utf16LE);
    };
    const QByteArray mark = text::byteOrderMark(text::Encoding::Utf16LE);
    // With a UTF-16LE byte order mark, the file is still UTF-16LE with its mark after the purge.
    writeBytes(
        path,
        mark +
            utf16("2020/01/01 00:00:00\tPC\t\t\t古い\r\n2025/12/01 00:00:00\tPC\t\t\t新しい\r\n"));
    log.purge(path, 90);
    EXPECT_EQ(readBytes(path).toHex(),
              (mark + utf16("2025/12/01 00:00:00\tPC\t\t\t新しい\r\n")).toHex());
}
