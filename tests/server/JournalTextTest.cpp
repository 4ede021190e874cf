/*
 * Checks two helpers against the text they must reproduce. exactTimeText and exactTimesText must
 * match Qt's 17-significant-digit number text for any double, including edges of a faster
 * formatting path, special values and a random sweep. JournalLineWriter must give the same bytes
 * as joining the fields with tabJoin in Strict mode, encoding the result to CP932 and adding CRLF.
 * The writer tests repeat lines and vary many identities so that whatever the writer keeps between
 * calls is exercised.
 */
#include "common/RecordCodec.h"
#include "platform/text/TextFile.h"
#include "server/core/DeliveryRoster.h"
#include "server/core/JournalLineWriter.h"

#include <QString>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <random>

using namespace qelm;

namespace {

// What the delivery files have always held for a time.
QString qtText(DateTimeValue time) {
    // Format 'g' with precision 17 gives at most 17 significant digits, enough to read back the
    // same double, and drops trailing zeros: 46369.5 stays "46369.5".
    return QString::number(time, 'g', 17);
}

} // namespace

TEST(ExactTimeText, IsQtsSeventeenDigitText) {
    const double cases[] = {
        46369.900295995372,   // a day count of this century
        46369.5,              // trailing zeros dropped
        46370,                // a whole day: no point
        1,                    // the fast path's lower edge
        0.99999999999999989,  // just below it
        999999999999999.88,   // its upper edge
        1e15,                 // beyond it
        123456789012345678.0, // exponent form
        -46369.25,            // before 1900
        0,
        -0.0,
        1e-7,
        2.5e-300,
        std::numeric_limits<double>::max(),
        std::numeric_limits<double>::denorm_min(),
        0.1 + 0.2, // needs all 17 digits
    };
    for (const double t : cases)
        EXPECT_EQ(exactTimeText(t), qtText(t)) << qtText(t).toStdString();

    // Stamps as the tracker makes them: now plus tiny steps.
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> days(1, 80000);
    for (int i = 0; i < 20000; ++i) {
        const double t = days(random);
        ASSERT_EQ(exactTimeText(t), qtText(t));
        // nextafter toward 1e9 gives the next larger double, a stamp differing from t only in its
        // last bit, which the fast path must still tell apart.
        ASSERT_EQ(exactTimeText(std::nextafter(t, 1e9)), qtText(std::nextafter(t, 1e9)));
    }
    // Times are joined with semicolons, with no separator after the last, and an empty list gives
    // empty text.
    EXPECT_EQ(exactTimesText({46369.5, 1, 46370.25}), u"46369.5;1;46370.25"_qs);
    EXPECT_EQ(exactTimesText({}), QString());
}

TEST(JournalLineWriter, WritesTheLineTabJoinAndCp932WouldWrite) {
    struct Case {
        const char* name;
        PcIdentity id;
    };
    // The cases cover quotes and tabs that Strict joining must quote, characters with no CP932
    // form, a surrogate pair and a lone surrogate.
    const Case cases[] = {
        {"ascii", {u"02-00-00-00-00-01"_qs, u"PC1"_qs, u"10.0.0.1"_qs, u"bench"_qs, u"G"_qs}},
        {"japanese group and sender",
         {u"02-00-00-00-00-02"_qs, u"PC2"_qs, u"10.0.0.2"_qs, u"総務部 山田"_qs, u"グループＡ"_qs}},
        {"quote and tab quoted",
         {u"02\"00"_qs, u"PC\t3"_qs, u"10.0.0.3"_qs, u"a \"b\""_qs, u"グループ\"Ｂ\""_qs}},
        {"empty texts", {QString(), QString(), QString(), QString(), QString()}},
        {"no CP932 form and a surrogate pair",
         {u"02-00"_qs, u"PC\u00e9"_qs, u"10.0.0.4"_qs, u"\U0001F600 x"_qs, u"한국"_qs}},
        {"lone surrogate", {u"m"_qs, QString(QChar(0xD800)), u"i"_qs, u"s"_qs, u"g"_qs}},
    };
    JournalLineWriter writer;
    // Twice: the second line comes from the kept encodings.
    for (int pass = 0; pass < 2; ++pass) {
        for (const Case& c : cases) {
            // The times field is built by exactTimesText, so the joined line also depends on the
            // helper tested above.
            const QString times = exactTimesText({46369.5, 46369.75, 46370});
            const QByteArray expected =
                text::encodeCp932(tabJoin({u"answered"_qs, c.id.macAddr, c.id.hostName, c.id.ipAddr,
                                           c.id.sender, c.id.groupName, times},
                                          TabMode::Strict)) +
                "\r\n";
            EXPECT_EQ(writer.line(u"answered"_qs, c.id, times), expected) << c.name;
        }
    }
}

TEST(JournalLineWriter, KeepsGivingTheRightBytesBeyondItsKeptTexts) {
    JournalLineWriter writer;
    // The i % 1500 and i % 7 terms give 1500 distinct senders, each seen twice, and 7 groups seen
    // often, so the writer meets far more texts than it keeps.
    for (int i = 0; i < 3000; ++i) {
        const PcIdentity id{u"m"_qs, u"h"_qs, u"i"_qs, u"利用者%1"_qs.arg(i % 1500),
                            u"グループ%1"_qs.arg(i % 7)};
        const QByteArray expected =
            text::encodeCp932(tabJoin({u"contact"_qs, id.macAddr, id.hostName, id.ipAddr, id.sender,
                                       id.groupName, u"1"_qs},
                                      TabMode::Strict)) +
            "\r\n";
        ASSERT_EQ(writer.line(u"contact"_qs, id, u"1"_qs), expected) << i;
    }
}
