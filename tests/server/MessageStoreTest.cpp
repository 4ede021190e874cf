/*
 * Tests the message store behind the server. registMessage appends one CP932 record line.
 * getCheckMsgList and getFullMsgList select records by time and group, DeleteMsg removes a record
 * found by date and randam, and MsgList builds display lines. The fixture comes from
 * ServerFixture, which supplies server, its clock, dataFile and request; SetUp creates the data
 * file because posting throws IoError without it. Many tests first write raw bytes into the data
 * file, so the store must read lines it did not write and keep unreadable or foreign bytes exactly
 * as they were.
 */
#include "server/core/MessageStore.h"

#include "common/MessageRequest.h"
#include "common/RecordCodec.h"
#include "platform/text/TextFile.h"
#include "tests/server/ServerFixture.h"

#include <QFileInfo>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>

using namespace qelm;
using test::cp932Lines;
using test::readBytes;
using test::u;
using test::writeBytes;

namespace {

class MessageStoreTest : public ::testing::Test, protected test::ServerFixture {
protected:
    // Readers create a missing data file but registMessage does not, so every test starts with one
    // in place.
    void SetUp() override { text::ensureExists(dataFile()); }

    void post(const char* dateTime, const char* group = "", qint32 randam = 1,
              const char* body = "本文") {
        // A failed ASSERT inside this void helper returns only from post; the calling test keeps
        // running, and later checks then report the missing record.
        ASSERT_TRUE(server.registMessage(request(u(dateTime), u(body), u(group), randam)));
    }
    // Reduces records to their DateTime fields so that lists can be compared by time alone.
    QStringList times(const QStringList& records) {
        QStringList out;
        for (const QString& r : records)
            out << csvValue(r, field::DateTime);
        return out;
    }
    QStringList check(const char* since, const char* group = "") {
        // Every poll comes from the same client identity; only the start time and the group vary.
        return server.getCheckMsgList(datetime::parse(u(since)), u(group), u("00-11-22-33-44-55"),
                                      u("10.0.0.5"), u("PC01"), u("taro"));
    }
};

} // namespace

TEST_F(MessageStoreTest, RecordIsStoredAsCp932WithQuotedDateTime) {
    // The request carries a CRLF inside the text, quotes inside the sender name and a space inside
    // the keyword, each of which the line format must escape.
    ASSERT_TRUE(server.registMessage(request(u("2025/12/08 11:00:00"), u("一行目\r\n二行目"),
                                             u("グループＡ"), 42,
                                             {u("senderName=He said \"yes\""), u("keyword=a b")})));
    const QByteArray bytes = readBytes(dataFile());
    EXPECT_TRUE(bytes.startsWith(QByteArray::fromHex("81A10922"))) << bytes.toHex().toStdString();
    EXPECT_TRUE(bytes.endsWith("\r\n"));
    EXPECT_EQ(bytes.count('\n'), 1);
    const QString line = text::decodeCp932(bytes.chopped(2));
    // In the stored line the CRLF has become a form feed, the date-time, the text and the keyword
    // are quoted, and each inner quote of the sender name is doubled.
    EXPECT_EQ(line,
              u("■\t\"2025/12/08 11:00:00\"\t1\t\"一行目\f二行目\"\tグループＡ\t\"a b\"\t3\t42\t"
                "PC01\t00-11-22-33-44-55\t10.0.0.5\t\"He said \"\"yes\"\"\""));
    // csvValue undoes the quoting, returning the sender name as posted.
    EXPECT_EQ(csvValue(line, field::SenderName), u("He said \"yes\""));
}

TEST_F(MessageStoreTest, MessageTextIsCutThenEncoded) {
    // 4001 characters are cut to the first 4000, so the trailing y is lost.
    const QString long4001 = QString(4000, u'x') + u("y");
    ASSERT_TRUE(server.registMessage(request(u("2025/12/08 11:00:00"), long4001)));
    QString withBreaks = QString(3998, u'a');
    // 3998 letters plus CRLF make 4000 characters, which is within the limit, so nothing is cut;
    // the CRLF then becomes one form feed, leaving 3999.
    withBreaks.insert(1000, u("\r\n"));
    ASSERT_TRUE(server.registMessage(request(u("2025/12/08 11:00:01"), withBreaks)));
    const QStringList records = server.getFullMsgList(false);
    ASSERT_EQ(records.size(), 2);
    EXPECT_EQ(csvValue(records[0], field::MessageText), QString(4000, u'x'));
    const QString stored = csvValue(records[1], field::MessageText);
    EXPECT_EQ(stored.size(), 3999);
    EXPECT_EQ(stored.count(u'\f'), 1);
}

TEST_F(MessageStoreTest, MissingKeysGiveEmptyFieldsOfATwelveFieldRecord) {
    // A bare key=value list lacking most keys is still stored as a full record.
    ASSERT_TRUE(server.registMessage({u("DATETIME=2025/12/08 11:00:00"), u("MessageText=hi")}));
    const QStringList records = server.getFullMsgList(false);
    ASSERT_EQ(records.size(), 1);
    // Twelve fields are present even though only two were given; the rest are empty.
    EXPECT_EQ(tabSplit(records[0], TabMode::Strict).size(), 12);
    EXPECT_EQ(csvValue(records[0], field::MessageText), u("hi"));
    EXPECT_EQ(csvValue(records[0], field::Keyword), QString());
}

TEST_F(MessageStoreTest, RegistRefusesWhatWouldDamageTheFile) {
    // An unparsable time, an empty time, a line break in the sender name and a line break in the
    // group each must throw.
    const QStringList bad[] = {
        request(u("tomorrow")),
        request(QString()),
        request(u("2025/12/08 11:00:00"), u("x"), QString(), 1, {u("senderName=a\r\nb")}),
        request(u("2025/12/08 11:00:00"), u("x"), u("g\nh")),
    };
    for (const QStringList& r : bad)
        EXPECT_THROW(server.registMessage(r), ConversionError)
            << r.join(QLatin1Char('|')).toStdString();
    // None of the refused requests wrote any bytes.
    EXPECT_TRUE(readBytes(dataFile()).isEmpty());
}

TEST_F(MessageStoreTest, RegistNeedsAnExistingDataFile) {
    QFile::remove(dataFile());
    EXPECT_THROW(server.registMessage(request(u("2025/12/08 11:00:00"))), IoError);
    // The failed post also did not create the file, unlike the readers in
    // MissingDataFileIsCreatedByReaders.
    EXPECT_FALSE(text::exists(dataFile()));
}

TEST_F(MessageStoreTest, PollSelectsFromTheGivenTimeUpToNow) {
    post("2025/12/08 11:00:00");
    post("2025/12/08 11:59:59");
    post("2025/12/08 12:01:00"); // a minute in the future
    // The lower bound is inclusive: a record stamped exactly at the start time is returned.
    EXPECT_EQ(times(check("2025/12/08 11:59:59")), QStringList{u("2025/12/08 11:59:59")});
    // Nothing lies between 12:00:00 and the fixture's now, and the 12:01:00 record is later than
    // now, so it is left out.
    EXPECT_EQ(times(check("2025/12/08 12:00:00")), QStringList{});
    EXPECT_EQ(check("2025/12/08 10:00:00").size(), 2);
    // true limits the list to records not later than now, and false returns all three.
    EXPECT_EQ(server.getFullMsgList(true).size(), 2);
    EXPECT_EQ(server.getFullMsgList(false).size(), 3);

    // After 60 seconds the 12:01:00 record is no longer in the future, so both the poll and the
    // limited list include it.
    clock.advanceSecs(60);
    EXPECT_EQ(times(check("2025/12/08 12:00:00")), QStringList{u("2025/12/08 12:01:00")});
    EXPECT_EQ(server.getFullMsgList(true).size(), 3);
}

TEST_F(MessageStoreTest, PollFiltersByGroup) {
    post("2025/12/08 11:00:01", "グループＡ");
    post("2025/12/08 11:00:02", "全グループ");
    post("2025/12/08 11:00:03", "");
    post("2025/12/08 11:00:04", "グループＢ");
    post("2025/12/08 11:00:05", "グループａ");
    post("2025/12/08 11:00:06", "グループＡ ");
    struct Case {
        const char* group;
        QList<int> seconds;
    };
    // A poll for a group sees that exact group, 全グループ and records with no group. A different
    // letter case or a trailing space does not match. Polling with no group or with 全グループ sees all
    // six.
    const Case cases[] = {
        {"グループＡ", {1, 2, 3}},          {"グループＢ", {2, 3, 4}}, {"", {1, 2, 3, 4, 5, 6}},
        {"全グループ", {1, 2, 3, 4, 5, 6}}, {"その他", {2, 3}},
    };
    for (const Case& c : cases) {
        QStringList expected;
        for (int s : c.seconds)
            expected << QStringLiteral("2025/12/08 11:00:%1").arg(s, 2, 10, QLatin1Char('0'));
        EXPECT_EQ(times(check("2025/12/08 11:00:00", c.group)), expected) << c.group;
    }
}

TEST_F(MessageStoreTest, UnreadableRecordsAreSkippedAndKept) {
    post("2025/12/08 11:00:00", "", 1);
    // The first planted line has a time that cannot be read, and the second has the randam abc,
    // which is not a number.
    const QByteArray planted =
        text::encodeCp932(u("■\tnot a time\t1\tx\t\t\t0\t1\r\n") +
                          u("■\t\"2025/12/08 11:00:00\"\t1\ty\t\t\t0\tabc\r\n"));
    writeBytes(dataFile(), readBytes(dataFile()) + planted);
    post("2025/12/08 11:30:00", "", 2);

    // Of four lines the poll and the limited list return three, leaving out one planted line,
    // while the unlimited list returns all four.
    EXPECT_EQ(check("2025/12/08 00:00:00").size(), 3);
    EXPECT_EQ(server.getFullMsgList(true).size(), 3);
    EXPECT_EQ(server.getFullMsgList(false).size(), 4);
    // No record at 11:00:00 carries randam 3, so nothing is deleted.
    EXPECT_FALSE(server.DeleteMsg(datetime::parse(u("2025/12/08 11:00:00")), 3));
    EXPECT_TRUE(server.DeleteMsg(datetime::parse(u("2025/12/08 11:30:00")), 2));
    // The deletion rewrote the file, but both planted lines kept their bytes.
    EXPECT_TRUE(readBytes(dataFile()).contains(planted));
}

// The history windows read a record's randam as an integer in decimal or hexadecimal; the
// store must find the record by the same number.
TEST_F(MessageStoreTest, DeleteReadsTheRandamAsTheHistoryDoes) {
    struct Case {
        const char* randam;
        qint32 value;
    };
    // The cases are decimal, 0x hexadecimal, $ hexadecimal, padded with spaces, and negative; each
    // must parse to the same value that DeleteMsg then finds.
    const Case cases[] = {{"16", 16}, {"0x10", 16}, {"$10", 16}, {" 16 ", 16}, {"-3", -3}};
    for (const Case& c : cases) {
        // Each pass replaces the file with one record, so a failed deletion cannot satisfy a later
        // case.
        writeBytes(dataFile(), text::encodeCp932(u("■\t\"2025/12/08 11:00:00\"\t1\tx\t\t\t0\t") +
                                                 u(c.randam) + u("\r\n")));
        const QStringList records = server.getFullMsgList(false);
        ASSERT_EQ(records.size(), 1) << c.randam;
        EXPECT_EQ(readRandam(csvValue(records[0], field::Randam)), c.value) << c.randam;
        EXPECT_TRUE(server.DeleteMsg(datetime::parse(u("2025/12/08 11:00:00")), c.value))
            << c.randam;
    }
}

TEST_F(MessageStoreTest, DeleteRemovesTheFirstMatchOnlyAndBlankLinesButKeepsOtherLines) {
    post("2025/12/08 11:00:00", "", 7, "first");
    post("2025/12/08 11:00:00", "", 7, "second");
    post("2025/12/08 11:00:00", "", 8, "other randam");
    // A blank line and a line that is no record are appended after three records.
    writeBytes(dataFile(), readBytes(dataFile()) + "\r\ngarbage\r\n");

    // No record has randam 9, so this call returns false.
    EXPECT_FALSE(server.DeleteMsg(datetime::parse(u("2025/12/08 11:00:00")), 9));
    EXPECT_EQ(server.getFullMsgList(false).size(), 3);
    // A line that is not a readable record may be one a person can mend: it stays.
    EXPECT_TRUE(readBytes(dataFile()).endsWith("\r\ngarbage\r\n"));
    // The blank line is gone although no record matched.
    EXPECT_FALSE(readBytes(dataFile()).contains("\r\n\r\n"));

    // Two records share the time and randam 7; only the earlier one, first, is removed.
    EXPECT_TRUE(server.DeleteMsg(datetime::parse(u("2025/12/08 11:00:00")), 7));
    const QStringList left = server.getFullMsgList(false);
    ASSERT_EQ(left.size(), 2);
    EXPECT_EQ(csvValue(left[0], field::MessageText), u("second"));
    EXPECT_EQ(csvValue(left[1], field::MessageText), u("other randam"));
    EXPECT_TRUE(readBytes(dataFile()).endsWith("\r\ngarbage\r\n"));
}

// A deletion rewrites the file; the lines it does not remove keep their bytes, also those
// that a decode and encode would change.
TEST_F(MessageStoreTest, DeleteKeepsTheBytesOfEveryOtherLine) {
    const QByteArray head = text::encodeCp932(u("■\t\"2025/12/08 10:00:00\"\t1\t"));
    const QByteArray tail = text::encodeCp932(u("\t\t\t0\t5\tPC\t\t\ts"));
    const QByteArray kept[] = {
        head + QByteArray::fromHex("ED40") + tail + "\r\n", // NEC-selected IBM extension
        head + QByteArray::fromHex("8790") + tail + "\r\n", // ≒, in two rows of CP932
        head + QByteArray::fromHex("80FD") + tail + "\r\n", // bytes CP932 does not use
        head + "lone line feed" + tail + "\n",
        QByteArray::fromHex("81A1") + "\tnot a time\tx\r\n",
        "hand-written note\r\n",
    };
    QByteArray before;
    for (const QByteArray& line : kept)
        before += line;
    // After the kept lines come a blank line and the record with randam 99; deleting it must leave
    // exactly the bytes before them.
    writeBytes(dataFile(), before + "\r\n" +
                               cp932Lines({message_request::recordLine(
                                   request(u("2025/12/08 11:00:00"), u("x"), QString(), 99))}));
    ASSERT_TRUE(server.DeleteMsg(datetime::parse(u("2025/12/08 11:00:00")), 99));
    EXPECT_EQ(readBytes(dataFile()).toHex(), before.toHex());
    // Five lines are still read back after the rewrite.
    EXPECT_EQ(server.getFullMsgList(false).size(), 5);
}

TEST_F(MessageStoreTest, APostAfterALastLineWithoutLineEndStartsANewLine) {
    const QString hand = message_request::recordLine(request(u("2025/12/08 10:00:00"), u("hand")));
    // The same steps run both before the store has read the file and after it has.
    for (const bool known : {false, true}) {
        SCOPED_TRACE(known ? "file known to the store" : "file new to the store");
        // The file is rewritten on each pass, ending without CRLF.
        writeBytes(dataFile(), text::encodeCp932(hand)); // no line end
        if (known) {
            ASSERT_EQ(server.getFullMsgList(false).size(), 1);
        }
        post("2025/12/08 11:00:00", "", 2, "posted");
        EXPECT_EQ(server.getFullMsgList(false).size(), 2);
        EXPECT_EQ(text::readLines(dataFile()).size(), 2);
        // The post first ends the hand-written line with CRLF and only then appends its own
        // record, so the two lines are not joined.
        EXPECT_TRUE(readBytes(dataFile()).startsWith(text::encodeCp932(hand) + "\r\n"));
    }
}

TEST_F(MessageStoreTest, AFailedPostLeavesNothingAndTheNextPostIsWhole) {
    post("2025/12/08 11:00:00", "", 1, "before");
    const QByteArray before = readBytes(dataFile());
    {
        // As on a full disk: the record does not fit.
        const test::FileSizeLimit limit(before.size() + 100);
        EXPECT_THROW(server.registMessage(request(u("2025/12/08 11:00:01"), QString(400, u'x'))),
                     IoError);
    }
    // No partial record was left behind.
    EXPECT_EQ(readBytes(dataFile()), before);
    EXPECT_EQ(check("2025/12/08 00:00:00").size(), 1);
    post("2025/12/08 11:00:02", "", 3, "after");
    const QStringList records = server.getFullMsgList(false);
    ASSERT_EQ(records.size(), 2);
    // Twelve fields in each record show that the failed post left no fragment joined to the next
    // one.
    for (const QString& r : records)
        EXPECT_EQ(tabSplit(r, TabMode::Strict).size(), 12) << r.toStdString();
}

TEST_F(MessageStoreTest, AUtf16DataFileIsNotGivenCp932Records) {
    // A little-endian UTF-16 byte order mark followed by one line.
    const QByteArray utf16 = QByteArray::fromHex("FFFE") + QByteArray("a\0\r\0\n\0", 6);
    writeBytes(dataFile(), utf16);
    // The post must throw IoError naming the file, and neither the post nor the deletion may
    // change its bytes.
    try {
        server.registMessage(request(u("2025/12/08 11:00:00")));
        ADD_FAILURE() << "appended";
    } catch (const IoError& e) {
        EXPECT_TRUE(e.message().contains(dataFile())) << e.what();
    }
    EXPECT_EQ(readBytes(dataFile()), utf16);
    EXPECT_FALSE(server.DeleteMsg(datetime::parse(u("2025/12/08 11:00:00")), 1));
    EXPECT_EQ(readBytes(dataFile()), utf16);
}

TEST_F(MessageStoreTest, ADataFileNameThatIsNoRegularFileGivesClearErrors) {
    QFile::remove(dataFile());
    // Opening a FIFO for reading blocks until a writer appears; each call must instead throw
    // IoError, and the FIFO must stay in place.
    ASSERT_EQ(::mkfifo(QFile::encodeName(dataFile()).constData(), 0644), 0);
    EXPECT_THROW(check("2025/12/08 00:00:00"), IoError) << "a pipe must not hold a poll";
    EXPECT_THROW(server.registMessage(request(u("2025/12/08 11:00:00"))), IoError);
    EXPECT_THROW(server.DeleteMsg(datetime::parse(u("2025/12/08 11:00:00")), 1), IoError);
    EXPECT_FALSE(QFileInfo(dataFile()).isFile());
}

TEST_F(MessageStoreTest, MissingDataFileIsCreatedByReaders) {
    QFile::remove(dataFile());
    // A reader recreates the missing file, and the poll does the same in the second half.
    EXPECT_TRUE(server.getFullMsgList(true).isEmpty());
    EXPECT_TRUE(text::exists(dataFile()));
    QFile::remove(dataFile());
    EXPECT_TRUE(check("2025/12/08 00:00:00").isEmpty());
    EXPECT_TRUE(text::exists(dataFile()));
}

TEST_F(MessageStoreTest, FileMadeOnAJapaneseWindowsSystemReadsBackUnchanged) {
    // CP932 bytes: ～ (81 60), ① (87 40), ㈱ (87 8A), a backslash, half-width katakana.
    const QStringList lines = {
        u("■\t\"2025/12/08 10:00:00\"\t1\t波ダッシュ～と①㈱\tグループＡ\t\t0\t5\tPC\\01\t\t\tｶﾀｶﾅ"),
        u("■\t\"2025/12/08 10:00:01\"\t1\t削除対象\t\t\t0\t6\tPC02\t\t\t山田"),
    };
    const QByteArray bytes = cp932Lines(lines);
    // These checks confirm that the encoded lines really contain the byte forms named above before
    // the store reads them.
    for (const char* hex : {"8160", "8740", "878A", "5C", "B6C0B6C5"})
        ASSERT_TRUE(bytes.contains(QByteArray::fromHex(hex))) << hex;
    writeBytes(dataFile(), bytes);
    // The lines read back compare equal to the lines written, character for character.
    EXPECT_EQ(server.getFullMsgList(false), lines);
    EXPECT_TRUE(server.DeleteMsg(datetime::parse(u("2025/12/08 10:00:01")), 6));
    // Deleting the second record leaves the first line's bytes exactly as encoded.
    EXPECT_EQ(readBytes(dataFile()), cp932Lines(lines.mid(0, 1)));
}

TEST_F(MessageStoreTest, CharactersCp932CannotHoldBecomeQuestionMarks) {
    // The emoji is a surrogate pair yet becomes a single question mark.
    post("2025/12/08 11:00:00", "", 1, "emoji 😀 and é");
    EXPECT_EQ(csvValue(server.getFullMsgList(false).value(0), field::MessageText),
              u("emoji ? and ?"));
}

TEST_F(MessageStoreTest, MsgListSortsNewestFirstAndBuildsDisplayLines) {
    QStringList empty;
    // An empty input gives no display lines.
    EXPECT_TRUE(TServerClass::MsgList(empty).isEmpty());

    post("2025/12/07 23:00:00", "グループＡ", 1, "昨日");
    post("2025/12/08 08:00:00", "", 2, "今日\r\n二行目");
    QStringList records = server.getFullMsgList(false);
    // MsgList takes the list by reference and sorts it in place, newest first, as the check on
    // records below shows.
    const QStringList display = TServerClass::MsgList(records);
    ASSERT_EQ(display.size(), 2);
    EXPECT_EQ(times(records), (QStringList{u("2025/12/08 08:00:00"), u("2025/12/07 23:00:00")}));
    // A display line holds the mark, the time, the group in brackets, a full-width space and the
    // sender, then a tab and CRLF; the form feed in the text is turned back into CRLF.
    EXPECT_EQ(display[0], u("■2025/12/08 08:00:00 [] \u3000 送信者：山田\t\r\n今日\r\n二行目"));
    EXPECT_EQ(display[1], u("■2025/12/07 23:00:00 [グループＡ] \u3000 送信者：山田\t\r\n昨日"));
}

TEST_F(MessageStoreTest, ConcurrentPostsAndPollsLoseNothing) {
    constexpr int kThreads = 4;
    constexpr int kPerThread = 50;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // Four threads each post 50 records and poll after every post; the randam t * 1000 + i
        // keeps every record distinct, for example 3049 for thread 3, post 49.
        threads.emplace_back([this, t] {
            for (int i = 0; i < kPerThread; ++i) {
                server.registMessage(
                    request(u("2025/12/08 11:00:00"), u("m"), QString(), t * 1000 + i));
                server.getCheckMsgList(0, QString(), QString(), QString(), QString(), QString());
            }
        });
    }
    for (auto& th : threads)
        th.join();
    const QStringList records = server.getFullMsgList(false);
    // All 200 records must be present, and twelve fields in each show that no two writes
    // interleaved.
    EXPECT_EQ(records.size(), kThreads * kPerThread);
    for (const QString& r : records)
        EXPECT_EQ(tabSplit(r, TabMode::Strict).size(), 12);
}
