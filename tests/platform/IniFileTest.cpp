/*
 * Tests IniFile, which reads and writes sectioned key=value settings files. Section and key
 * lookups ignore case, and the first occurrence of a key wins. A write edits only the line it
 * concerns, or inserts a new line after the last key of its section. The file keeps its encoding
 * (UTF-8 with or without a byte-order mark, or CP932) and each line's own line end, and it keeps
 * its inode when nothing changes. The fixture gives each test a fresh temporary folder, and
 * afterWrite uses a new IniFile for every write so each check starts from the bytes on disk.
 */
#include "platform/ini/IniFile.h"

#include "platform/errors/Errors.h"
#include "tests/support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace qelm {
namespace {

using test::readBytes;
using test::TempFolder;
using test::writeBytes;

// Builds QStrings from UTF-16 literals so that non-ASCII test text does not depend on the source
// file's narrow encoding.
QString u16(const char16_t* text) {
    return QString::fromUtf16(text);
}

class IniFileTest : public ::testing::Test {
protected:
    // folder is declared before file so it is built first, and file's initializer can already ask
    // it for a path.
    TempFolder folder;
    const QString file = folder.path(QStringLiteral("qelmClient.ini"));

    // Writes the file, sets one key through a fresh object, returns the file's bytes.
    QByteArray afterWrite(const QByteArray& before, const QString& section, const QString& key,
                          const QString& value) {
        writeBytes(file, before);
        IniFile(file).writeString(section, key, value);
        return readBytes(file);
    }

    // Lists every name in the folder, hidden ones included, so a leftover temporary or lock file
    // would show up.
    QStringList entries() const {
        return QDir(folder.dir().path())
            .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    }
};

// A read ignores keys that come before any section and trims blanks and tabs around keys and
// values. It keeps quotes, form feeds and later '=' signs inside the value, skips ';' and '#'
// lines, and matches "[ Other ]" as "other". A repeated section is read together with the first
// one, but the first value of a repeated key wins, as with Port and HostName.
TEST_F(IniFileTest, ReadsValuesAsThePrivateProfileFunctionsDo) {
    writeBytes(file, "Port=1\n" // before any section: belongs to none
                     "[qelmClient]\n"
                     "HostName = server01 \n"
                     "port\t=\t8070\t\n"
                     "Port=9999\n" // second occurrence: ignored
                     "; Disabled=commented\n"
                     "# Hidden=commented\n"
                     "Keyword=\x0c"
                     "a\x0c"
                     "b\x0c\n"
                     "sender=\"quoted\"\n"
                     "Expr=a=b\n"
                     "Empty=\n"
                     "  [ Other ]  \n"
                     "Only=other\n"
                     "[QELMCLIENT]\n"
                     "Late=second section\n"
                     "HostName=not this\n");
    const IniFile ini(file);
    const struct {
        const char* section;
        const char* key;
        QString expected;
    } cases[] = {
        {"qelmClient", "HostName", "server01"},
        {"QELMclient", "hostname", "server01"},
        {"qelmClient", "Port", "8070"},
        {"qelmClient", "Keyword",
         "\x0c"
         "a\x0c"
         "b\x0c"},
        {"qelmClient", "sender", "\"quoted\""},
        {"qelmClient", "Expr", "a=b"},
        {"qelmClient", "Empty", ""},
        {"qelmClient", "Disabled", "<none>"},
        {"qelmClient", "Hidden", "<none>"},
        {"qelmClient", "; Disabled", "<none>"},
        {"qelmClient", "Only", "<none>"},
        {"qelmClient", "Late", "second section"},
        {"other", "ONLY", "other"},
        {"Other", "HostName", "<none>"},
        {"missing", "HostName", "<none>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.section) + "/" + c.key);
        EXPECT_EQ(ini.readString(c.section, c.key, "<none>"), c.expected);
        EXPECT_EQ(ini.contains(c.section, c.key), c.expected != "<none>");
    }
}

// Reading a file that does not exist gives every default and creates nothing, so the folder stays
// empty.
TEST_F(IniFileTest, AMissingFileReadsAsEmptyAndIsNotCreated) {
    const IniFile ini(file);
    EXPECT_EQ(ini.readString("qelmClient", "HostName", "localhost"), "localhost");
    EXPECT_FALSE(ini.contains("qelmClient", "HostName"));
    EXPECT_TRUE(entries().isEmpty());
}

// The first HostName line of the matching section is rewritten where it stands and keeps its
// "HostName = " spelling and spacing. The later duplicate and all other lines stay byte for byte.
TEST_F(IniFileTest, ReplacesAValueWhereItStands) {
    const QByteArray before = "; settings\n"
                              "[qelmServer]\n"
                              "port=8070\n"
                              "\n"
                              "[qelmClient]\n"
                              "; the server\n"
                              "HostName = old \n"
                              "LogFileName=a.txt\n"
                              "HostName=second\n"
                              "\n"
                              "[tail]\n"
                              "x=1\n";
    const QByteArray expected = "; settings\n"
                                "[qelmServer]\n"
                                "port=8070\n"
                                "\n"
                                "[qelmClient]\n"
                                "; the server\n"
                                "HostName = new host\n"
                                "LogFileName=a.txt\n"
                                "HostName=second\n"
                                "\n"
                                "[tail]\n"
                                "x=1\n";
    EXPECT_EQ(afterWrite(before, "QELMCLIENT", "hostname", "new host"), expected);

    // The key keeps its spelling and the file keeps a single entry for it.
    IniFile ini(file);
    // Writing with a key in other case changes the existing LogFileName line instead of adding a
    // new line.
    ini.writeString("qelmClient", "logFileName", "b.txt");
    // Counting "ogFileName" matches both spellings, so a count of one shows that no second line
    // was added.
    EXPECT_EQ(readBytes(file).count("ogFileName"), 1);
    EXPECT_TRUE(readBytes(file).contains("\nLogFileName=b.txt\n"));
    EXPECT_EQ(IniFile(file).readString("qelmClient", "LogFileName"), "b.txt");
}

// A new key goes right after the last key line of its section, before any blank lines and comments
// that follow it. A missing final line end is added first, and a missing section is appended at
// the end of the file.
TEST_F(IniFileTest, PlacesNewKeysAfterTheLastKeyOfTheirSection) {
    const struct {
        const char* name;
        QByteArray before;
        QByteArray after;
    } cases[] = {
        {"after last key, before blank lines and comments",
         "[a]\nx=1\n; note\ny=2\n\n; about b\n[b]\nz=3\n",
         "[a]\nx=1\n; note\ny=2\nnew=v\n\n; about b\n[b]\nz=3\n"},
        {"section without keys", "[a]\n\n[b]\nz=3\n", "[a]\nnew=v\n\n[b]\nz=3\n"},
        {"last section, no final line end", "[b]\nz=3\n[a]\nx=1", "[b]\nz=3\n[a]\nx=1\nnew=v\n"},
        {"missing section goes to the end", "[b]\nz=3\n\n", "[b]\nz=3\n\n[a]\nnew=v\n"},
        {"empty file", "", "[a]\nnew=v\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(afterWrite(c.before, "a", "new", "v"), c.after);
    }
}

// A new file gets no byte-order mark and LF line ends, and keys appear in the order they were
// written.
TEST_F(IniFileTest, CreatesAMissingFileAsUtf8WithLfLineEnds) {
    IniFile ini(file);
    ini.writeString("qelmServer", "groupName", u16(u"グループＡ,グループＢ"));
    ini.writeString("qelmServer", "port", "8070");
    EXPECT_EQ(readBytes(file), QByteArray("[qelmServer]\ngroupName=") +
                                   u16(u"グループＡ,グループＢ").toUtf8() + "\nport=8070\n");
    EXPECT_EQ(ini.readString("qelmServer", "port"), "8070");
    EXPECT_EQ(entries(), QStringList{"qelmClient.ini"}); // no temporary file left behind
}

// The byte-order mark stays in front, the new line takes CRLF like its neighbours, and a non-ASCII
// key still reads back after the mark.
TEST_F(IniFileTest, KeepsCrLfLineEndsAndAUtf8ByteOrderMark) {
    const QByteArray bom("\xEF\xBB\xBF");
    const QByteArray before = bom + "[s]\r\n" + u16(u"名前=太郎").toUtf8() + "\r\n";
    EXPECT_EQ(afterWrite(before, "s", "k", u16(u"値")),
              bom + "[s]\r\n" + u16(u"名前=太郎\r\nk=値\r\n").toUtf8());
    EXPECT_EQ(IniFile(file).readString("s", u16(u"名前")), u16(u"太郎"));
}

// A file that is not valid UTF-8 stays in CP932: the new value is written in CP932, and untouched
// lines, including bytes CP932 cannot map, are written back exactly.
TEST_F(IniFileTest, KeepsACp932FileInCp932) {
    // "■" and "纊" as NEC-selected IBM extension (0xED40, which re-encodes as 0xFA5C) and
    // a stray byte that is no CP932 at all: untouched lines keep their bytes.
    const QByteArray untouched = QByteArray::fromHex("3b81a1ed4080") + "\r\n";
    const QByteArray before =
        untouched + "[s]\r\n" + "name=" + QByteArray::fromHex("91be9859") + "\r\n" + "x=1\r\n";
    const QByteArray after = afterWrite(before, "s", "x", u16(u"グループＡ"));
    EXPECT_EQ(after.toHex(), (untouched + "[s]\r\nname=" + QByteArray::fromHex("91be9859") +
                              "\r\nx=" + QByteArray::fromHex("834f838b815b83768260") + "\r\n")
                                 .toHex());
    const IniFile ini(file);
    EXPECT_EQ(ini.readString("s", "name"), u16(u"太郎"));
    EXPECT_EQ(ini.readString("s", "x"), u16(u"グループＡ"));
}

// The final line, which has no line end, gets CRLF before the new key is appended, and the new
// value is encoded in CP932 like the rest of the file.
TEST_F(IniFileTest, ACp932FileThatEndsInTheMiddleOfAUtf8SequenceStaysCp932) {
    // Half-width "ﾃｽﾄ" without a line end: C3 BD would be UTF-8, C4 would begin a sequence.
    const QByteArray before = "[s]\r\nname=" + QByteArray::fromHex("c3bdc4");
    writeBytes(file, before);
    EXPECT_EQ(IniFile(file).readString("s", "name"), u16(u"ﾃｽﾄ"));
    const QByteArray after = afterWrite(before, "s", "k", u16(u"値"));
    EXPECT_EQ(after.toHex(), (before + "\r\nk=" + QByteArray::fromHex("926c") + "\r\n").toHex());
}

// In "v=x\r\r\n" the final CRLF ends the line and the first CR belongs to the value, so readString
// gives "x\r"; rewriting k keeps k's own CRLF.
TEST_F(IniFileTest, EveryLineKeepsItsOwnLineEnd) {
    // LF first, so new lines get LF; a value that ends in CR keeps it.
    const QByteArray before = "[s]\nk=1\r\nv=x\r\r\nw=2";
    writeBytes(file, before);
    EXPECT_EQ(IniFile(file).readString("s", "v"), "x\r");
    EXPECT_EQ(afterWrite(before, "s", "k", "new"), "[s]\nk=new\r\nv=x\r\r\nw=2\n");
    EXPECT_EQ(IniFile(file).readString("s", "v"), "x\r");
    // Appending after w=2, which has no line end, first ends it with LF, the style of the first
    // line, and then adds "n=3\n".
    EXPECT_EQ(afterWrite(before, "s", "n", "3"), "[s]\nk=1\r\nv=x\r\r\nw=2\nn=3\n");
    // A lone CR at the end of the file ends the last line.
    EXPECT_EQ(afterWrite("[s]\r\nw=2\r", "s", "n", "3"), "[s]\r\nw=2\r\nn=3\r\n");
    EXPECT_EQ(IniFile(file).readString("s", "w"), "2");
}

// Each value is written and then read both through the same object and through a fresh one, so a
// cached copy cannot hide a loss on disk. Form feeds, quotes, '=', ';', '#', tabs, backslashes and
// the empty value all have to survive.
TEST_F(IniFileTest, WhatIsWrittenReadsBackExactly) {
    const QString values[] = {
        u16(u"\x0c"
            u"朝会\x0c"
            u"訓練\x0c"), // keywords joined by form feeds
        u16(u"a\x0c\x0c"
            u"b"),
        "\"quoted\"",
        "a=b;c#d",
        "",
        u16(u"グループＡ\tグループＢ"),
        u16(u"C:\\データ\\qelm_data.txt"),
    };
    IniFile ini(file);
    for (const QString& value : values) {
        SCOPED_TRACE(value.toStdString());
        ini.writeString("qelmClient", "Keyword", value);
        EXPECT_EQ(ini.readString("qelmClient", "Keyword"), value);
        EXPECT_EQ(IniFile(file).readString("qelmClient", "Keyword"), value);
    }
}

// An installed service reads its settings from a read-only /etc and writes them back at every
// start: a value already stored must not replace the file (a rewrite gives a new inode).
TEST_F(IniFileTest, AValueAlreadyStoredLeavesTheFileInPlace) {
    writeBytes(file, "[qelmClient]\r\nPort = 8070\r\n");
    // The lambda gives 0 when stat fails.
    const auto inode = [this] {
        struct stat st {};
        return ::stat(QFile::encodeName(file).constData(), &st) == 0 ? st.st_ino : 0;
    };
    const auto before = inode();
    IniFile ini(file);
    ini.writeString(QStringLiteral("QELMCLIENT"), QStringLiteral("port"), QStringLiteral("8070"));
    EXPECT_EQ(inode(), before);
    // A different value does replace the file, so the inode changes, yet the line keeps its "Port
    // = " spelling and its CRLF.
    ini.writeString(QStringLiteral("qelmClient"), QStringLiteral("Port"), QStringLiteral("8071"));
    EXPECT_NE(inode(), before);
    EXPECT_EQ(readBytes(file), "[qelmClient]\r\nPort = 8071\r\n");
}

// Both paths fail when the write happens, with an IoError whose message names the path. The value
// is not kept in memory afterwards, no temporary file appears and the existing file is unchanged.
TEST_F(IniFileTest, AnUnwritablePathRaisesTheWriteError) {
    writeBytes(file, "[s]\nk=old\n");
    const QString paths[] = {
        folder.path("missing/qelmServer.ini"), // folder does not exist
        file + "/qelmServer.ini",              // parent is a regular file
    };
    for (const QString& path : paths) {
        SCOPED_TRACE(path.toStdString());
        IniFile ini(path);
        try {
            ini.writeString("qelmServer", "port", "8070");
            ADD_FAILURE() << "no error";
        } catch (const IoError& e) {
            EXPECT_EQ(e.message(), QStringLiteral("%1 に書き込めません").arg(path));
        }
        EXPECT_FALSE(ini.contains("qelmServer", "port"));
    }
    EXPECT_EQ(entries(), QStringList{"qelmClient.ini"});
    EXPECT_EQ(readBytes(file), QByteArray("[s]\nk=old\n"));
}

// parseInteger trims blanks and tabs, takes an optional sign, and reads decimal or 0x, 0X or '$'
// hexadecimal. Anything else gives nullopt. Hexadecimal up to 32 bits wraps into qint32, so
// "$FFFFFFFF" is -1, while a decimal value must fit: "2147483648" fails.
TEST(IniFileParseInteger, ReadsDecimalAndHexadecimal) {
    const struct {
        const char* text;
        std::optional<qint32> value;
    } cases[] = {
        {"8070", 8070},
        {" 42 ", 42},
        {"\t7\t", 7},
        {"-5", -5},
        {"+5", 5},
        {"007", 7},
        {"0x1F90", 8080},
        {"0X1f90", 8080},
        {"$FF", 255},
        {"-$10", -16},
        {"2147483647", 2147483647},
        {"-2147483648", std::numeric_limits<qint32>::min()},
        {"0x7FFFFFFF", 2147483647},
        {"$FFFFFFFF", -1},
        {"2147483648", std::nullopt},
        {"99999999999", std::nullopt},
        {"0x100000000", std::nullopt},
        {"abc", std::nullopt},
        {"", std::nullopt},
        {"  ", std::nullopt},
        {"-", std::nullopt},
        {"0x", std::nullopt},
        {"$", std::nullopt},
        {"1.5", std::nullopt},
        {"12abc", std::nullopt},
        {"1 2", std::nullopt},
        {"0x1G", std::nullopt},
        {"1e3", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(IniFile::parseInteger(QString::fromLatin1(c.text)), c.value);
    }
    EXPECT_EQ(IniFile::parseInteger(u16(u"８０７０")), std::nullopt); // full-width digits
}

} // namespace
} // namespace qelm
