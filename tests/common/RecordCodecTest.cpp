/*
 * Checks the record codec: tabJoin and tabSplit in their Strict and Loose modes, csvValue taking
 * one field out of a joined record, MemoToText and TextToMemo folding line breaks to form feeds
 * and back, the descending comparator and sort, and serverDisplayLine for the history. The tests
 * are table-driven, with list turning char literals into strings through u.
 */
#include "common/RecordCodec.h"

#include "tests/support/TestFiles.h"

#include <algorithm>
#include <gtest/gtest.h>

using namespace qelm;
using test::u;

namespace {
QStringList list(std::initializer_list<const char*> items) {
    QStringList out;
    for (const char* s : items)
        out.append(u(s));
    return out;
}
} // namespace

TEST(TabJoin, QuotesWhatEachModeRequires) {
    struct Case {
        QStringList fields;
        TabMode mode;
        const char* expected;
    };
    // Loose quotes a field with an ASCII space or a form feed, but not one with a full-width
    // space. An empty field is quoted only when it is the sole field, so a\t\tb keeps the middle
    // one bare. Strict leaves spaces and form feeds bare and quotes fields with a quote or a tab.
    // Either mode doubles inner quotes.
    const Case cases[] = {
        {{}, TabMode::Loose, ""},
        {list({""}), TabMode::Loose, "\"\""},
        {list({""}), TabMode::Strict, "\"\""},
        {list({"a", "", "b"}), TabMode::Loose, "a\t\tb"},
        {list({"■", "2025/12/08 12:00:00", "1"}), TabMode::Loose, "■\t\"2025/12/08 12:00:00\"\t1"},
        {list({"a b", "c\fd", "say \"hi\""}), TabMode::Loose,
         "\"a b\"\t\"c\fd\"\t\"say \"\"hi\"\"\""},
        {list({"a b", "c\fd", "say \"hi\"", "t\tab"}), TabMode::Strict,
         "a b\tc\fd\t\"say \"\"hi\"\"\"\t\"t\tab\""},
        {list({"グループＡ", "全角　空白"}), TabMode::Loose, "グループＡ\t全角　空白"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(tabJoin(c.fields, c.mode), u(c.expected)) << c.expected;
}

TEST(TabSplit, StrictKeepsEveryTabSeparatedField) {
    struct Case {
        const char* line;
        QStringList fields;
    };
    // Every tab separates, leading and trailing ones included, and an empty line has no fields. A
    // quoted field may hold tabs and doubled quotes, an unclosed quote runs to the end of the
    // line, and text after a closing quote starts a new field, so "ab"cd gives ab and cd.
    const Case cases[] = {
        {"", {}},
        {"a", list({"a"})},
        {"a\t", list({"a", ""})},
        {"\t\t", list({"", "", ""})},
        {"\ta", list({"", "a"})},
        {"a b\tc", list({"a b", "c"})},
        {"\"x\ty\"\tz", list({"x\ty", "z"})},
        {"\"say \"\"hi\"\"\"", list({"say \"hi\""})},
        {"\"open\tto end", list({"open\tto end"})},
        {"\"ab\"cd\tx", list({"ab", "cd", "x"})},
        {"\"\"", list({""})},
    };
    for (const Case& c : cases)
        EXPECT_EQ(tabSplit(u(c.line), TabMode::Strict), c.fields) << c.line;
}

TEST(TabSplit, LooseTreatsEveryBlankRunAsOneSeparator) {
    struct Case {
        const char* line;
        QStringList fields;
    };
    // Runs of tabs and ASCII spaces split fields, and leading blanks and line breaks are dropped.
    // Commas and full-width spaces stay inside a field.
    const Case cases[] = {
        {"A\t\tB", list({"A", "B"})},
        {"A B", list({"A", "B"})},
        {"\"A B\"", list({"A B"})},
        {"\"\"", list({""})},
        {"  A\r\n", list({"A"})},
        {"グループＡ,グループＢ", list({"グループＡ,グループＢ"})},
        {"全角　空白", list({"全角　空白"})},
        {"", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(tabSplit(u(c.line), TabMode::Loose), c.fields) << c.line;
}

TEST(TabSplit, LooseJoinRoundTripsGroupLists) {
    const QStringList groups = list({"営業部", "総務 部", "say \"x\""});
    EXPECT_EQ(tabSplit(tabJoin(groups, TabMode::Loose), TabMode::Loose), groups);
    // An empty name among others leaves no trace in the loose form.
    EXPECT_EQ(tabSplit(tabJoin(list({"a", "", "b"}), TabMode::Loose), TabMode::Loose),
              list({"a", "b"}));
}

TEST(CsvValue, ReadsFieldsOfARecord) {
    const QString record =
        tabJoin(list({"■", "2025/12/08 12:00:00", "1", "本文", "グループＡ", "", "3", "42", "PC01",
                      "00-1A-2B-3C-4D-5E", "10.0.0.5", "He said \"yes\""}),
                TabMode::Loose);
    // 2 quotes around the date-time, 2 around the last field and 4 for its two doubled quotes; the
    // empty keyword stays bare.
    EXPECT_EQ(record.count(u'"'), 2 + 2 + 4);
    EXPECT_EQ(csvValue(record, 0), u("■"));
    EXPECT_EQ(csvValue(record, 1), u("2025/12/08 12:00:00"));
    EXPECT_EQ(csvValue(record, 5), QString());
    EXPECT_EQ(csvValue(record, 11), u("He said \"yes\""));
    // An index past the last field, an empty record or a negative index all give an empty string.
    EXPECT_EQ(csvValue(record, 12), QString());
    EXPECT_EQ(csvValue(QString(), 0), QString());
    EXPECT_EQ(csvValue(u("a\tb"), -1), QString());
}

TEST(LineBreakCodec, FoldsAndRestoresLineBreaks) {
    struct Case {
        const char* memo;
        const char* text;
        const char* back;
    };
    // MemoToText turns each CR LF, lone CR or lone LF into \f, keeps leading breaks, and drops
    // trailing breaks and ASCII blanks but not a full-width space. TextToMemo turns each \f back
    // into CR LF, so A\nB\rC returns as A\r\nB\r\nC.
    const Case cases[] = {
        {"A\r\nB\r\n\r\n", "A\fB", "A\r\nB"},
        {"A\nB\rC", "A\fB\fC", "A\r\nB\r\nC"},
        {"end \t ", "end", "end"},
        {" \r\n \n", "", ""},
        {"", "", ""},
        {"全角\u3000", "全角\u3000", "全角\u3000"},
        {"a\fb", "a\fb", "a\r\nb"},
        {"\r\n\r\nX", "\f\fX", "\r\n\r\nX"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MemoToText(u(c.memo)), u(c.text)) << c.memo;
        EXPECT_EQ(TextToMemo(MemoToText(u(c.memo))), u(c.back)) << c.memo;
    }
}

TEST(CustomSortDESC, OrdersWholeLinesByCodeUnitDescending) {
    QStringList lines = list({"■\t\"2025/12/08 12:00:01\"\ta", "■\t\"2025/12/08 12:00:03\"\ta",
                              "■\t\"2025/12/07 23:59:59\"\tz", "■\t\"2025/12/08 12:00:02\"\ta"});
    // Plain code-unit order works as time order here because every line has the same prefix and a
    // zero-padded date-time.
    sortDescending(lines);
    EXPECT_EQ(lines, list({"■\t\"2025/12/08 12:00:03\"\ta", "■\t\"2025/12/08 12:00:02\"\ta",
                           "■\t\"2025/12/08 12:00:01\"\ta", "■\t\"2025/12/07 23:59:59\"\tz"}));

    const QStringList pair = list({"abc", "ABC", "abcd"});
    EXPECT_LT(CustomSortDESC(pair, 0, 1), 0); // 'a' > 'A': "abc" sorts first
    EXPECT_GT(CustomSortDESC(pair, 1, 0), 0);
    EXPECT_GT(CustomSortDESC(pair, 0, 2), 0); // the longer line is the greater
    EXPECT_EQ(CustomSortDESC(pair, 0, 0), 0);

    // Usable as the comparator of a sort.
    QList<int> order{0, 1, 2};
    // Comparing the result with 0 gives the less-than that std::sort needs; order 2, 0, 1 is abcd,
    // abc, ABC.
    std::sort(order.begin(), order.end(),
              [&pair](int a, int b) { return CustomSortDESC(pair, a, b) < 0; });
    EXPECT_EQ(order, (QList<int>{2, 0, 1}));
}

TEST(DisplayLine, ShowsTheRecordForTheHistory) {
    const QString record = tabJoin(list({"■", "2025/12/08 12:00:00", "1", "一行目\f二行目",
                                         "グループＡ", "至急", "3", "42", "PC01", "", "", "山田"}),
                                   TabMode::Loose);
    // The line holds the marker and date-time, the group in brackets, the keyword followed by a
    // full-width space, the sender after its label, a tab and CR LF, and then the message with
    // each \f turned back into CR LF. Level, randam, PC and address fields are not shown.
    EXPECT_EQ(serverDisplayLine(record),
              u("■2025/12/08 12:00:00 [グループＡ] 至急\u3000 送信者：山田\t\r\n一行目\r\n二行目"));
}
