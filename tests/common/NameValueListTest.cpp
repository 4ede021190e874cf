/*
 * Checks the name=value helpers. nameValue returns what follows the first = on the first line
 * whose name matches regardless of case. splitLines breaks text at CR LF, lone CR and lone LF.
 * listText ends every line with CR LF.
 */
#include "common/NameValueList.h"

#include <gtest/gtest.h>

using namespace qelm;

TEST(NameValueList, LooksUpByNameIgnoringCaseFirstWins) {
    const QStringList lines = {QStringLiteral("dateTime=2025/12/08 12:00:00"),
                               QStringLiteral("KEYWORD=a=b"), QStringLiteral("keyword=second"),
                               QStringLiteral("no equals sign"), QStringLiteral("empty=")};
    EXPECT_EQ(nameValue(lines, QStringLiteral("DATETIME")), QStringLiteral("2025/12/08 12:00:00"));
    EXPECT_EQ(nameValue(lines, QStringLiteral("keyword")), QStringLiteral("a=b"));
    EXPECT_EQ(nameValue(lines, QStringLiteral("empty")), QString());
    EXPECT_EQ(nameValue(lines, QStringLiteral("missing")), QString());
    // A line without = has no name, so even its whole text matches nothing.
    EXPECT_EQ(nameValue(lines, QStringLiteral("no equals sign")), QString());
}

TEST(NameValueList, SplitsRequestTextAtEveryLineBreak) {
    EXPECT_EQ(splitLines(QStringLiteral("a=1\r\nb=2\rc=3\nd=4\r\n")),
              (QStringList{"a=1", "b=2", "c=3", "d=4"}));
    // An empty line between two breaks is kept, but a final break adds no empty line.
    EXPECT_EQ(splitLines(QStringLiteral("a\r\n\r\nb")), (QStringList{"a", "", "b"}));
    EXPECT_TRUE(splitLines(QString()).isEmpty());
}

TEST(NameValueList, ListTextEndsEveryLineWithCrLf) {
    EXPECT_EQ(listText({}), QString());
    EXPECT_EQ(listText({QStringLiteral("a"), QString()}), QStringLiteral("a\r\n\r\n"));
}
