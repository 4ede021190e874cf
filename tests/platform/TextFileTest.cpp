/*
 * Exercises the text layer: CP932 conversion both ways, line splitting by readLines and
 * readDocument, byte-order-mark detection, and the writers and appenders. CP932 tests check that
 * unrepresentable characters become '?', that invalid bytes become U+FFFD and that conversion
 * works on several threads at once. Writer tests check that writeLines and writeBytesAtomically
 * replace a file whole, leave no temporary file, keep mode, owner and symbolic links, and raise
 * IoError naming the path. appendLine tests cover line-end repair, the file's own encoding,
 * cut-back after a failed write and refusal of targets that are not writable regular files. Each
 * TextFileTest case gets a fresh TempFolder with one path, data.txt, and uses entries() to prove
 * nothing else appears.
 */
#include "platform/text/TextFile.h"

#include "platform/errors/Errors.h"
#include "platform/text/StoredText.h"
#include "tests/support/TestFiles.h"

#include <QDir>
#include <QFileInfo>
#include <atomic>
#include <gtest/gtest.h>
#include <optional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace qelm::text {
namespace {

using test::readBytes;
using test::TempFolder;
using test::writeBytes;

// Builds expected byte strings from hex literals so that non-ASCII bytes can be written as plain
// digits.
QByteArray hex(const char* digits) {
    return QByteArray::fromHex(digits);
}

// Writes each UTF-16 code unit as two bytes in the chosen order, with no byte order mark; a
// character outside the BMP is already two QChars, so its two surrogates are written one after the
// other. For example, 'a' (0x0061) gives 61 00 little-endian and 00 61 big-endian.
QByteArray utf16(const QString& text, bool littleEndian) {
    QByteArray out;
    for (const QChar c : text) {
        const char lo = char(c.unicode() & 0xFF);
        const char hi = char(c.unicode() >> 8);
        out += littleEndian ? lo : hi;
        out += littleEndian ? hi : lo;
    }
    return out;
}

// Wraps each line in brackets so that failures show empty lines and stray CR characters, which a
// plain join would hide; {"a\r", ""} shows as [a\r][].
std::string show(const QStringList& lines) {
    std::string out;
    for (const QString& line : lines)
        out += "[" + line.toStdString() + "]";
    return out;
}

// Characters that CP932 holds, with their stored bytes; each must also read back.
struct Cp932Case {
    // Null-terminated UTF-16 text, so QString::fromUtf16 can take it directly; bytes holds the
    // expected encoding as hex digits.
    const char16_t* text;
    const char* bytes;
};

const Cp932Case kCp932Cases[] = {
    {u"■", "81a1"},      // the record marker
    {u"\\", "5c"},       // backslash, not the yen sign
    {u"~", "7e"},        // tilde, not the overline
    {u"\uff5e", "8160"}, // FULLWIDTH TILDE (the Windows mapping of 0x8160)
    {u"\u2225", "8161"}, // PARALLEL TO (the Windows mapping of 0x8161)
    {u"\uff0d", "817c"}, // FULLWIDTH HYPHEN-MINUS
    {u"\uffe2", "81ca"}, // FULLWIDTH NOT SIGN
    {u"ｱｰ", "b1b0"},     // half-width katakana
    {u"①", "8740"},      // NEC special characters
    {u"㈱", "878a"},
    {u"髙", "fbfc"}, // IBM extension
    {u"あ漢", "82a08abf"},
    {u"\uE000", "f040"}, // user-defined area
    {u"a\tb\x0c", "6109620c"},
    {u"グループＡ", "834f838b815b83768260"},
};

// Checks both directions for every entry, so a mapping that is right only when encoding or only
// when decoding still fails.
TEST(Cp932, EncodesAndDecodesTheWindowsMapping) {
    for (const auto& c : kCp932Cases) {
        const QString text = QString::fromUtf16(c.text);
        SCOPED_TRACE(text.toStdString());
        EXPECT_EQ(encodeCp932(text).toHex(), QByteArray(c.bytes));
        EXPECT_EQ(decodeCp932(hex(c.bytes)), text);
    }
}

// Each code point that CP932 lacks becomes exactly one '?' byte, whether it is a BMP character, a
// surrogate pair or an unpaired surrogate, and the characters around it keep their own bytes.
TEST(Cp932, ReplacesEachUnrepresentableCharacterByOneQuestionMark) {
    const struct {
        QString text;
        QByteArray bytes;
    } cases[] = {
        {QString::fromUtf16(u"é"), "?"},
        {QString::fromUtf16(u"한국"), "??"},
        {QString::fromUtf16(u"a😀b"), "a?b"}, // a surrogate pair is one character
        {QString::fromUtf16(u"😀😀"), "??"},
        {QString::fromUtf16(u"■é■"), hex("81a13f81a1")},
        {QString(QChar(0xFFFD)), "?"},
        {QString(QChar(0xD800)) + u'x', "?x"},                      // lone high surrogate
        {u'x' + QString(QChar(0xDC00)) + u'y', "x?y"},              // lone low surrogate
        {QString::fromUtf16(u"あ") + QChar(0xD83D), hex("82a03f")}, // high surrogate at the end
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(encodeCp932(c.text), c.bytes);
    }
}

// Each byte that cannot start or finish a valid sequence decodes to one U+FFFD, and decoding
// resumes at the next byte: a lead byte followed by a space yields U+FFFD and then the space, and
// a lead byte before CR LF leaves the line end whole.
TEST(Cp932, DecodesInvalidBytesAsReplacementCharacters) {
    const QString r(QChar(0xFFFD));
    const struct {
        QByteArray bytes;
        QString text;
    } cases[] = {
        {hex("80"), r},
        {hex("a0"), r},
        {hex("fdfeff"), r + r + r},
        {"A" + hex("80") + "B", "A" + r + "B"},
        {hex("8540"), r},                 // lead and trail byte, but unassigned
        {"x" + hex("81"), "x" + r},       // lead byte cut off at the end
        {hex("81") + "\r\n", r + "\r\n"}, // the line end after a stray lead byte stays
        {hex("8120") + hex("82a0"), r + " " + QString::fromUtf16(u"あ")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes.toHex().toStdString());
        EXPECT_EQ(decodeCp932(c.bytes), c.text);
    }
}

// Four threads each run 2000 round trips against results computed once beforehand; failures is
// atomic because every thread may increment it. The emoji cannot be held in CP932, so the expected
// decoded text has '?' in its place.
TEST(Cp932, ConvertsOnManyThreadsAtOnce) {
    const QString text = QString::fromUtf16(u"■グループＡ①😀髙\\");
    const QString decoded = QString::fromUtf16(u"■グループＡ①?髙\\");
    const QByteArray bytes = encodeCp932(text);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                if (encodeCp932(text) != bytes || decodeCp932(bytes) != decoded)
                    ++failures;
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(failures, 0);
    // A last conversion after all threads have joined shows the converter still gives the same
    // result.
    EXPECT_EQ(decodeCp932(bytes), decoded);
}

class TextFileTest : public ::testing::Test {
protected:
    TempFolder folder;
    // Initialised after folder because members are constructed in declaration order, and the path
    // lies inside that temporary folder.
    const QString file = folder.path(QStringLiteral("data.txt"));

    // Lists every entry, hidden and system ones included, sorted by name, so a leftover
    // dot-prefixed temporary file shows up in the assertions.
    QStringList entries() const {
        return QDir(folder.dir().path())
            .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                       QDir::Name);
    }
};

struct SplitCase {
    QByteArray bytes;
    QStringList byLine;  // readLines: CR LF or lone LF
    QStringList asWhole; // readDocument: CR LF, lone CR or lone LF
};

// The two readers differ only on CR: readLines splits at CR LF or LF and keeps a lone CR in the
// text, while readDocument also ends a line at a lone CR. In both, a final line end adds no empty
// line, so "a\r\n" is one line but "\r\n\r\n" is two empty ones. Files without a byte order mark
// read as CP932.
TEST_F(TextFileTest, SplitsLinesAsEachReaderDefines) {
    const SplitCase cases[] = {
        {"", {}, {}},
        {"a", {"a"}, {"a"}},
        {"a\r\n", {"a"}, {"a"}},
        {"a\r\nb", {"a", "b"}, {"a", "b"}},
        {"a\nb\n", {"a", "b"}, {"a", "b"}},
        {"a\rb\r\n", {"a\rb"}, {"a", "b"}},
        {"a\r", {"a\r"}, {"a"}},
        {"\r\n\r\n", {"", ""}, {"", ""}},
        {"a\n\nb", {"a", "", "b"}, {"a", "", "b"}},
        {"a\n\rb", {"a", "\rb"}, {"a", "", "b"}},
        {"a\r\r\nb", {"a\r", "b"}, {"a", "", "b"}},
        {hex("81a1") + "\t1\r\n" + hex("82a0"),
         {QString::fromUtf16(u"■\t1"), QString::fromUtf16(u"あ")},
         {QString::fromUtf16(u"■\t1"), QString::fromUtf16(u"あ")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes.toHex().toStdString());
        writeBytes(file, c.bytes);
        EXPECT_EQ(show(readLines(file)), show(c.byLine));
        const TextDocument doc = readDocument(file);
        EXPECT_EQ(show(doc.lines), show(c.asWhole));
        EXPECT_EQ(doc.encoding, Encoding::Cp932);
    }
}

// The same two lines must come out of a UTF-8, UTF-16 LE or UTF-16 BE file with its byte order
// mark, and the mark decides doc.encoding; bytes with no mark read as CP932. The utf16 helper adds
// no mark, so each case puts it in front.
TEST_F(TextFileTest, RecognisesByteOrderMarks) {
    const QString text = QString::fromUtf16(u"■グループ\r\nb\r\n");
    const QStringList lines{QString::fromUtf16(u"■グループ"), "b"};
    const struct {
        QByteArray bytes;
        Encoding encoding;
    } cases[] = {
        {hex("efbbbf") + text.toUtf8(), Encoding::Utf8Bom},
        {hex("fffe") + utf16(text, true), Encoding::Utf16LE},
        {hex("feff") + utf16(text, false), Encoding::Utf16BE},
        {hex("81a1834f838b815b8376") + "\r\nb", Encoding::Cp932},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes.toHex().toStdString());
        writeBytes(file, c.bytes);
        const TextDocument doc = readDocument(file);
        EXPECT_EQ(doc.encoding, c.encoding);
        EXPECT_EQ(show(doc.lines), show(lines));
    }
}

// Reading and then writing with the detected encoding must reproduce every file exactly, including
// its byte order mark, the CR LF ends and the empty line.
TEST_F(TextFileTest, WritesADocumentBackByteForByte) {
    const QString text = QString::fromUtf16(u"■\t2025/12/08\r\nグループＡ😀\r\n\r\nend\r\n");
    const QByteArray files[] = {
        hex("fffe") + utf16(text, true),
        hex("feff") + utf16(text, false),
        hex("efbbbf") + text.toUtf8(),
        encodeCp932(QString(text).remove(QString::fromUtf16(u"😀"))),
    };
    for (const QByteArray& bytes : files) {
        SCOPED_TRACE(bytes.left(4).toHex().toStdString());
        writeBytes(file, bytes);
        const TextDocument doc = readDocument(file);
        writeLines(file, doc.lines, doc.encoding);
        EXPECT_EQ(readBytes(file).toHex(), bytes.toHex());
    }
}

// writeLines with no encoding given writes CP932 and ends every line with CR LF, the last one too,
// so é becomes "?\r\n". Replacing a longer file must leave none of its old bytes behind, and an
// empty list still leaves an existing, empty file instead of removing it.
TEST_F(TextFileTest, WriteLinesEndsEveryLineAndReplacesTheFileAtomically) {
    writeBytes(file, "old content that is longer than the new one\r\n");
    const QStringList lines{QString::fromUtf16(u"■\ta"), "", QString::fromUtf16(u"é")};
    writeLines(file, lines);
    EXPECT_EQ(readBytes(file), hex("81a10961") + "\r\n\r\n?\r\n");
    EXPECT_EQ(entries(), QStringList{"data.txt"}); // no temporary file left behind

    writeLines(file, {});
    EXPECT_TRUE(exists(file));
    EXPECT_EQ(readBytes(file), QByteArray());
}

// Three targets fail for different reasons: the parent folder is missing, the parent is a regular
// file, or the path is a folder. Each failure must be an IoError whose message contains the path,
// and data.txt and the folder listing must stay as they were; ensureExists fails the same way for
// the first two.
TEST_F(TextFileTest, WriteFailuresRaiseIoErrorNamingThePath) {
    writeBytes(file, "x\r\n");
    QDir(folder.dir().path()).mkdir("sub");
    const QString missingFolder = folder.path("missing/data.txt");
    const QString parentIsFile = folder.path("data.txt/inner");
    const QString targets[] = {missingFolder, parentIsFile, folder.path("sub")};
    for (const QString& target : targets) {
        SCOPED_TRACE(target.toStdString());
        try {
            writeLines(target, {"a"});
            ADD_FAILURE() << "no error";
        } catch (const IoError& e) {
            EXPECT_TRUE(e.message().contains(target)) << e.what();
        }
    }
    EXPECT_THROW(ensureExists(missingFolder), IoError);
    EXPECT_THROW(ensureExists(parentIsFile), IoError);
    EXPECT_EQ(readBytes(file), QByteArray("x\r\n"));
    EXPECT_EQ(entries(), (QStringList{"data.txt", "sub"}));
}

TEST_F(TextFileTest, AShortWriteFailsAndKeepsTheOldFile) {
    // As on a full disk: only part of the new content fits. That must be an error, and the
    // old file must stay whole.
    writeBytes(file, "old\r\n");
    {
        // The limit holds only within this block, so the reads after it run without it.
        const qelm::test::FileSizeLimit limit(4096);
        EXPECT_THROW(writeLines(file, {QString(8192, u'x')}), IoError);
    }
    EXPECT_EQ(readBytes(file), QByteArray("old\r\n"));
    EXPECT_EQ(entries(), QStringList{"data.txt"});
}

// A file with no byte order mark gets the line in CP932 with the emoji as '?' and a CR LF end; an
// empty string still adds a bare CR LF.
TEST_F(TextFileTest, AppendLineAddsOneCp932LineToAnExistingFile) {
    writeBytes(file, "first\r\n");
    appendLine(file, QString::fromUtf16(u"■\tグループ😀"));
    appendLine(file, "");
    EXPECT_EQ(readBytes(file), "first\r\n" + hex("81a109834f838b815b83763f") + "\r\n\r\n");
}

// The appended line goes on a line of its own, in the file's own encoding.
TEST_F(TextFileTest, AppendLineEndsALastLineFirstAndWritesInTheFilesEncoding) {
    // A file ending in LF keeps it as it is, while one ending in anything else first gets CR LF,
    // so "a\r" becomes "a\r\r\n" before the new line. UTF-16 and UTF-8 files get the new line in
    // their own encoding after their mark.
    const QByteArray le = hex("fffe"), be = hex("feff"), u8 = hex("efbbbf");
    const struct {
        QByteArray before;
        QByteArray after;
    } cases[] = {
        {"", "new\r\n"},
        {"a\r\n", "a\r\nnew\r\n"},
        {"a\n", "a\nnew\r\n"},
        {"a", "a\r\nnew\r\n"},
        {"a\r", "a\r\r\nnew\r\n"},
        {hex("82a0"), hex("82a0") + "\r\nnew\r\n"},
        {le + utf16("a\r\n", true), le + utf16("a\r\nnew\r\n", true)},
        {le + utf16("a", true), le + utf16("a\r\nnew\r\n", true)},
        {be + utf16("a\r\n", false), be + utf16("a\r\nnew\r\n", false)},
        {be + utf16("a", false), be + utf16("a\r\nnew\r\n", false)},
        {u8 + "a", u8 + "a\r\nnew\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.before.toHex().toStdString());
        writeBytes(file, c.before);
        // The returned bytes are exactly what was added, any line end put in front included, so
        // the old content plus them equals the new file.
        const QByteArray added = appendLine(file, "new");
        EXPECT_EQ(readBytes(file).toHex(), c.after.toHex());
        EXPECT_EQ(c.before + added, c.after);
    }
}

// With AppendTo::Cp932Only, a file that starts with any of the three byte order marks is refused
// with IoError and left byte for byte as it was.
TEST_F(TextFileTest, AppendLineForCp932OnlyRefusesAFileWithAByteOrderMark) {
    for (const char* mark : {"fffe", "feff", "efbbbf"}) {
        const QByteArray bytes = hex(mark) + "x";
        writeBytes(file, bytes);
        EXPECT_THROW(appendLine(file, "new", AppendTo::Cp932Only), IoError) << mark;
        EXPECT_EQ(readBytes(file), bytes);
    }
}

// After an append cut short by the size limit, the file must be back at its earlier length, so the
// next append starts on a line boundary instead of after part of a line of b's.
TEST_F(TextFileTest, AFailedAppendIsCutBackAndTheNextAppendIsWhole) {
    writeBytes(file, QByteArray(4000, 'a') + "\r\n");
    {
        const qelm::test::FileSizeLimit limit(4096);
        EXPECT_THROW(appendLine(file, QString(200, u'b')), IoError);
    }
    EXPECT_EQ(readBytes(file), QByteArray(4000, 'a') + "\r\n");
    appendLine(file, "c");
    EXPECT_EQ(readBytes(file), QByteArray(4000, 'a') + "\r\nc\r\n");
}

// What may not be written to or replaced is refused with an error naming it, and stays.
TEST_F(TextFileTest, WritesRefuseWhatIsNotAWritableRegularFile) {
    // Three targets must refuse: a FIFO, which is not a regular file, a file with only read
    // permissions, and a symbolic link to a path that does not exist; both appendLine and
    // writeLines are tried on each.
    const QString fifo = folder.path("fifo");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0644), 0);
    const QString readOnly = folder.path("read-only.txt");
    writeBytes(readOnly, "keep\r\n");
    QFile::setPermissions(readOnly, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
    const QString dangling = folder.path("dangling");
    ASSERT_TRUE(QFile::link(folder.path("nowhere"), dangling));
    for (const QString& target : {fifo, readOnly, dangling}) {
        SCOPED_TRACE(target.toStdString());
        for (const bool append : {true, false}) {
            try {
                // void() gives both branches of the conditional the same type, since appendLine
                // returns the added bytes and writeLines returns nothing.
                append ? void(appendLine(target, "x")) : writeLines(target, {"x"});
                ADD_FAILURE() << "written";
            } catch (const IoError& e) {
                EXPECT_TRUE(e.message().contains(target)) << e.what();
            }
        }
    }
    // Afterwards each target is as it was: the FIFO is still not a regular file, the read-only
    // content is intact, the link still dangles and nothing was created at its target.
    EXPECT_TRUE(QFileInfo(fifo).isFile() == false && QFileInfo::exists(fifo));
    EXPECT_EQ(readBytes(readOnly), QByteArray("keep\r\n"));
    EXPECT_TRUE(QFileInfo(dangling).isSymLink());
    EXPECT_FALSE(QFileInfo::exists(folder.path("nowhere")));
    EXPECT_EQ(entries(), (QStringList{"dangling", "fifo", "read-only.txt"}));
}

// For Shared access a new file takes its mode from the umask and an existing file keeps its mode,
// while Private access always ends at 0600, whether the file is new or had another mode before.
// Because the umask is process-wide, it is set only around each write and put back afterwards.
TEST_F(TextFileTest, NewFilesHonourTheUmaskAndPrivateOnesAreTheOwnersOnly) {
    struct Case {
        mode_t umask;
        FileAccess access;
        std::optional<mode_t> existing; // the mode of the file before, if there is one
        mode_t expected;
    };
    const Case cases[] = {
        {022, FileAccess::Shared, std::nullopt, 0644},
        {027, FileAccess::Shared, std::nullopt, 0640},
        {077, FileAccess::Shared, std::nullopt, 0600},
        {027, FileAccess::Shared, 0664, 0664}, // a rewrite keeps the mode it finds
        {022, FileAccess::Private, std::nullopt, 0600},
        {077, FileAccess::Private, std::nullopt, 0600},
        {022, FileAccess::Private, 0644, 0600},
        {022, FileAccess::Private, 0400 | 0200, 0600},
    };
    // ::umask returns the previous mask, which is kept so the process setting can be restored
    // after the loop.
    const mode_t before = ::umask(022);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << std::oct << "umask " << c.umask << " existing " << c.existing.value_or(0));
        QFile::remove(file);
        if (c.existing) {
            writeBytes(file, "old");
            ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), *c.existing), 0);
        }
        ::umask(c.umask);
        writeBytesAtomically(file, "new", c.access);
        ::umask(022);
        struct stat st = {};
        ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &st), 0);
        // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the
        // file-type bits of st_mode.
        EXPECT_EQ(st.st_mode & 07777, c.expected);
        EXPECT_EQ(readBytes(file), QByteArray("new"));
    }
    ::umask(before);
}

TEST_F(TextFileTest, RewritesKeepTheFilesIdentity) {
    // A link is followed: its target gets the new content and the link stays a link.
    QDir(folder.dir().path()).mkdir("real");
    const QString target = folder.path("real/data.txt");
    writeBytes(target, "old\r\n");
    // The target gets mode 0640 so that the stat below proves the rewrite kept it.
    QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);
    ASSERT_TRUE(QFile::link(target, file));
    writeLines(file, {"new"});
    appendLine(file, "more");
    EXPECT_TRUE(QFileInfo(file).isSymLink());
    EXPECT_EQ(readBytes(target), QByteArray("new\r\nmore\r\n"));
    struct stat st = {};
    ASSERT_EQ(::stat(QFile::encodeName(target).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    // Only data.txt may remain in real, so no temporary file is left beside the link target
    // either.
    EXPECT_EQ(QDir(folder.path("real")).entryList(QDir::Files | QDir::Hidden),
              QStringList{"data.txt"});

    // Changing a file's owner needs root, so the rest is skipped otherwise; the rewrite must then
    // keep the other owner and group.
    if (::geteuid() != 0)
        GTEST_SKIP() << "the owner part needs root (a file of another user)";
    ASSERT_EQ(::chown(QFile::encodeName(target).constData(), 65534, 65534), 0);
    writeLines(file, {"newer"});
    ASSERT_EQ(::stat(QFile::encodeName(target).constData(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
}

// Only a dot, the file's own name, ".tmp-" and exactly six letters or digits make a stray
// temporary; another case, length, character or file name keeps the file. removeStrayTemporaries
// returns the full paths it removed, and both lists are sorted so the comparison does not depend
// on order.
TEST_F(TextFileTest, StrayTemporaryFilesOfOurNamingAreRemoved) {
    writeBytes(file, "x\r\n");
    const QStringList ours{".data.txt.tmp-aB3xYz", ".data.txt.tmp-Q7ty0p", ".data.txt.tmp-backup",
                           ".data.txt.tmp-201512"};
    // Copies people make, and names that only look alike.
    const QStringList others{"data.txt.copy01",       "data.txt.backup",
                             "data.txt.aB3xYz",       "data.txt.tmp-aB3xYz",
                             ".data.txt.aB3xYz",      ".data.txt.tmp-aB3xY",
                             ".data.txt.tmp-aB3xYzz", ".other.txt.tmp-aB3xYz",
                             ".data.txt.tmp-aB3-Yz",  ".data.txt.TMP-aB3xYz"};
    for (const QString& name : ours + others)
        writeBytes(folder.path(name), "partial");
    QStringList removed = removeStrayTemporaries(file);
    removed.sort();
    QStringList expected;
    for (const QString& name : ours)
        expected << folder.path(name);
    expected.sort();
    EXPECT_EQ(removed, expected);
    QStringList left = others + QStringList{"data.txt"};
    left.sort();
    QStringList now = entries();
    now.sort();
    EXPECT_EQ(now, left);
}

// The lines of a file as stored: every line's bytes come back as they were.
TEST(StoredTextTest, SplitsLinesAndKeepsTheirBytes) {
    // Lines end at CR LF or LF and a lone CR stays in the text; invalid CP932 bytes read as
    // U+FFFD, yet fileBytes still gives back the original bytes.
    const QByteArray le = hex("fffe");
    const struct {
        QByteArray bytes;
        Encoding encoding;
        QStringList texts;
    } cases[] = {
        {"", Encoding::Cp932, {}},
        {"a\r\nb\nc\rd\r\n\r\n", Encoding::Cp932, {"a", "b", "c\rd", ""}},
        {hex("ED40") + "\r\n" + hex("80FD8790"),
         Encoding::Cp932,
         {QString::fromUtf16(u"纊"), QString::fromUtf16(u"\uFFFD\uFFFD≒")}},
        {le + utf16("a\r\n上\nb", true), Encoding::Utf16LE, {"a", QString::fromUtf16(u"上"), "b"}},
        {hex("feff") + utf16("a\r\nb\r\n", false), Encoding::Utf16BE, {"a", "b"}},
        {hex("efbbbf") + QString::fromUtf16(u"あ\r\n").toUtf8(),
         Encoding::Utf8Bom,
         {QString::fromUtf16(u"あ")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes.toHex().toStdString());
        const StoredText stored(c.bytes);
        EXPECT_EQ(stored.encoding(), c.encoding);
        QStringList texts;
        for (const StoredLine& line : stored.lines())
            texts << line.text;
        EXPECT_EQ(show(texts), show(c.texts));
        // A last line without a line end is given one; nothing else changes.
        const QByteArray ended =
            c.bytes.isEmpty() || c.bytes.endsWith('\n') || c.bytes.endsWith(QByteArray("\n\0", 2))
                ? c.bytes
                : c.bytes + encodeText("\r\n", c.encoding);
        EXPECT_EQ(stored.fileBytes(stored.lines()).toHex(), ended.toHex());
    }
}

// appendLine does not create a missing file: it raises IoError and leaves the folder empty.
TEST_F(TextFileTest, AppendLineToAMissingFileFailsAndCreatesNothing) {
    EXPECT_THROW(appendLine(file, "line"), IoError);
    EXPECT_FALSE(QFileInfo::exists(file));
    EXPECT_TRUE(entries().isEmpty());
}

// Neither reader creates the file it fails to find.
TEST_F(TextFileTest, ReadingAMissingFileRaisesIoError) {
    EXPECT_THROW(readLines(file), IoError);
    EXPECT_THROW(readDocument(file), IoError);
    EXPECT_FALSE(QFileInfo::exists(file));
}

// ensureExists creates a zero-length file only when none is there and leaves existing content
// alone; exists is false for a folder.
TEST_F(TextFileTest, EnsureExistsCreatesAnEmptyFileAndKeepsAnExistingOne) {
    EXPECT_FALSE(exists(file));
    ensureExists(file);
    EXPECT_TRUE(exists(file));
    EXPECT_EQ(readBytes(file), QByteArray());

    writeBytes(file, "keep\r\n");
    ensureExists(file);
    EXPECT_EQ(readBytes(file), QByteArray("keep\r\n"));

    EXPECT_FALSE(exists(folder.dir().path())); // a folder is not a file
}

} // namespace
} // namespace qelm::text
