/*
 * Tests the server's PC access check: how single PC-name and MAC list entries match, which result
 * code pcCheck returns for each setting of the two check switches and each list content, and how
 * the list files are created, read and logged. AccessCheckTest adds a gtest fixture to
 * ServerFixture and uses its server, file and logFile, while configure sets the two switches
 * before each call. A last test covers sameSecret, which accepts only an exact match.
 */
#include "server/core/AccessCheck.h"

#include "platform/text/TextFile.h"
#include "server/core/PostingCheck.h"
#include "tests/server/ServerFixture.h"

#include <gtest/gtest.h>

using namespace qelm;
using test::cp932Lines;
using test::readBytes;
using test::u;
using test::writeBytes;

namespace {

class AccessCheckTest : public ::testing::Test, protected test::ServerFixture {
protected:
    // Copies the settings, changes only the two check switches and stores them back, so every
    // other setting from the fixture is kept.
    void configure(int nameCheck, int macCheck) {
        ServerSettings s = server.settings();
        s.sc_pcNameCheck = nameCheck;
        s.sc_macAddrCheck = macCheck;
        server.setSettings(s);
    }
    QString pcList() const { return file(QStringLiteral("qelm_pccheck.txt")); }
    QString macList() const { return file(QStringLiteral("qelm_macaddr.txt")); }
    // Returns each log line from its fifth tab-separated field on, leaving out the leading fields.
    QStringList logMessages() {
        QStringList out;
        for (const QString& line : text::readLines(logFile()))
            out << line.section(u'\t', 4);
        return out;
    }
};

} // namespace

// PC-name entries match as case-insensitive prefixes of the name, with trailing spaces
// significant, full-width letters not folded and an empty entry matching any name. A MAC entry
// compares only its text before the first space, case-insensitively, with the whole address, so an
// empty entry matches only an empty address.
TEST(AccessCheckEntries, NamePrefixesAndMacTextsMatchAsListed) {
    struct Case {
        const char* entry;
        const char* value;
        bool name; // a PC-name entry, else a MAC entry
        bool matches;
    };
    const Case cases[] = {
        {"PC", "pc01", true, true},
        {"PC", "PC-ABC", true, true},
        {"PC", "P", true, false},
        {"PC01 ", "PC01", true, false},
        {"", "anything", true, true},
        {"ＰＣ", "ｐｃ01", true, false}, // full-width letters do not fold
        {"ＰＣ", "ＰＣ01", true, true},
        {"00-1a-2b-3c-4d-5e 山田", "00-1A-2B-3C-4D-5E", false, true},
        {"00-1A-2B-3C-4D-5E", "00-1A-2B-3C-4D-5F", false, false},
        {"00-1A-2B-3C-4D-5E", "00-1A-2B-3C-4D-5E-77", false, false},
        {"00-1A", "00-1a", false, true},
        {"00-1A", "00-1A-2B-3C-4D-5E", false, false},
        {"", "", false, true},
        {"", "00-1A-2B-3C-4D-5E", false, false},
    };
    for (const Case& c : cases) {
        const bool got = c.name ? pcNameEntryMatches(u(c.entry), u(c.value))
                                : macEntryMatches(u(c.entry), u(c.value));
        EXPECT_EQ(got, c.matches) << c.entry << " / " << c.value;
    }
}

// With both lists on disk, each row sets the switches and checks one code; the log must then hold
// exactly one line per call, in call order, showing that code after "PcCheck result:".
TEST_F(AccessCheckTest, CodesFollowTheSwitchesAndLists) {
    writeBytes(pcList(), cp932Lines({u("SALES"), u("PC")}));
    writeBytes(macList(), cp932Lines({u("00-11-22-33-44-55 owner")}));
    struct Case {
        int nameCheck, macCheck;
        const char* pc;
        const char* mac;
        qint32 code;
    };
    const Case cases[] = {
        {0, 0, "X", "X", 3},
        {1, 1, "pc01", "00-11-22-33-44-55", 0},
        {0, 1, "X", "00-11-22-33-44-55", 1},
        {1, 0, "sales9", "X", 2},
        {1, 1, "X", "00-11-22-33-44-55", 4},
        {1, 0, "X", "X", 6},
        {1, 1, "PC", "X", 8},
        {0, 1, "X", "", 9},
        {1, 1, "X", "X", 12},
        {2, 2, "pc01", "00-11-22-33-44-55", 0},
    };
    for (const Case& c : cases) {
        configure(c.nameCheck, c.macCheck);
        EXPECT_EQ(server.pcCheck(u(c.pc), u(c.mac), u("10.0.0.5")), c.code) << c.pc << " " << c.mac;
    }
    const QStringList messages = logMessages();
    ASSERT_EQ(messages.size(), std::size(cases));
    EXPECT_EQ(messages[0], u("PcCheck result:3"));
    EXPECT_EQ(messages[8], u("PcCheck result:12"));
}

// The first check creates both list files even with both checks off, and with checks on the empty
// lists refuse the same PC with code 12. The first log line records the earlier result, 3, with
// the caller's fields separated by tabs.
TEST_F(AccessCheckTest, MissingListsAreCreatedAndRefuseWhenChecked) {
    configure(0, 0);
    EXPECT_EQ(server.pcCheck(u("PC01"), u("00-11-22-33-44-55"), u("10.0.0.5")), 3);
    EXPECT_TRUE(text::exists(pcList()));
    EXPECT_TRUE(text::exists(macList()));
    configure(1, 1);
    EXPECT_EQ(server.pcCheck(u("PC01"), u("00-11-22-33-44-55"), u("10.0.0.5")), 12);
    EXPECT_EQ(text::readLines(logFile()).value(0),
              u("2025/12/08 12:00:00\tPC01\t10.0.0.5\t00-11-22-33-44-55\tPcCheck result:3"));
}

TEST_F(AccessCheckTest, ListFileLineEndsDoNotAddAnEmptyEntry) {
    configure(1, 0);
    // A final line end must not read as a blank entry, which would admit every PC.
    for (const QByteArray& bytes :
         {QByteArray("PC01\r\n"), QByteArray("PC01\n"), QByteArray("PC01\r")}) {
        writeBytes(pcList(), bytes);
        EXPECT_EQ(server.pcCheck(u("OTHER"), QString(), QString()), 6) << bytes.toStdString();
    }
    // A blank line inside the file is read as an empty entry, which matches any name, so OTHER now
    // gets the same code as a listed name.
    writeBytes(pcList(), "PC01\r\n\r\nPC02\r\n");
    EXPECT_EQ(server.pcCheck(u("OTHER"), QString(), QString()), 2);
}

// A UTF-8 list with its byte order mark is decoded, so its entry matches as a prefix of 営業PC.
TEST_F(AccessCheckTest, ListsWithAByteOrderMarkAreRead) {
    configure(1, 0);
    writeBytes(pcList(), QByteArray("\xEF\xBB\xBF") + u("営業\r\n").toUtf8());
    EXPECT_EQ(server.pcCheck(u("営業PC"), QString(), QString()), 2);
}

// The log's folder does not exist, and the check must still return its code.
TEST_F(AccessCheckTest, ALogThatCannotBeWrittenDoesNotStopTheCheck) {
    ServerSettings s = server.settings();
    s.sc_logFileName = file(QStringLiteral("missing/log.txt"));
    server.setSettings(s);
    EXPECT_EQ(server.pcCheck(u("PC01"), QString(), QString()), 3);
}

// sameSecret is true only for identical strings: case matters, a prefix or a longer string fails,
// and an empty value matches only an empty one.
TEST(SendToken, OnlyTheWholeValueMatches) {
    struct Case {
        const char* given;
        const char* expected;
        bool same;
    };
    const Case cases[] = {
        {"s3cret", "s3cret", true},   {"s3cre", "s3cret", false},
        {"s3cret!", "s3cret", false}, {"", "s3cret", false},
        {"s3creT", "s3cret", false},  {"合言葉", "合言葉", true},
        {"合言", "合言葉", false},    {"", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.given) + " / " + c.expected);
        EXPECT_EQ(sameSecret(QString::fromUtf8(c.given), QString::fromUtf8(c.expected)), c.same);
    }
}
