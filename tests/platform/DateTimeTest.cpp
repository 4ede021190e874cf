#include "platform/datetime/DateTime.h"

#include "platform/errors/Errors.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

using namespace qelm;

TEST(DateTime, DayCountMatchesTheEpochConvention) {
    EXPECT_DOUBLE_EQ(datetime::encode(1899, 12, 30), 0.0);
    EXPECT_DOUBLE_EQ(datetime::encode(1900, 1, 1, 12), 2.5);
    EXPECT_DOUBLE_EQ(datetime::encode(2025, 12, 9), 46000.0);
    EXPECT_DOUBLE_EQ(datetime::encode(2025, 12, 9, 18), 46000.75);
}

TEST(DateTime, FormatsBothForms) {
    const DateTimeValue v = datetime::encode(2025, 1, 2, 3, 4, 5, 67);
    EXPECT_EQ(datetime::format(v), QStringLiteral("2025/01/02 03:04:05"));
    EXPECT_EQ(datetime::formatWithMsecs(v), QStringLiteral("2025/01/02 03:04:05.067"));
}

TEST(DateTime, ParsesWrittenAndLooseForms) {
    struct Case {
        const char* text;
        DateTimeValue expected;
    };
    const Case cases[] = {
        {"2025/12/08 12:00:00", datetime::encode(2025, 12, 8, 12)},
        {"2025/12/08 12:00:00.250", datetime::encode(2025, 12, 8, 12, 0, 0, 250)},
        {"2025/1/8 9:05:07", datetime::encode(2025, 1, 8, 9, 5, 7)},
        {"2024/02/29 23:59:59", datetime::encode(2024, 2, 29, 23, 59, 59)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(datetime::parse(QString::fromUtf8(c.text)), c.expected) << c.text;
}

TEST(DateTime, RejectsEverythingElse) {
    const char* bad[] = {"",
                         "abc",
                         "2025/12/08",
                         "2025-12-08 12:00:00",
                         "2025/12/08 12:00",
                         " 2025/12/08 12:00:00",
                         "2025/12/08 12:00:00 ",
                         "2025/13/01 00:00:00",
                         "2025/02/29 00:00:00",
                         "2025/12/08 24:00:00",
                         "2025/12/08 12:60:00",
                         "２０２５/12/08 12:00:00"};
    for (const char* text : bad) {
        EXPECT_FALSE(datetime::tryParse(QString::fromUtf8(text)).has_value()) << text;
        EXPECT_THROW(datetime::parse(QString::fromUtf8(text)), ConversionError) << text;
    }
}

TEST(DateTime, TextRoundTripIsExact) {
    // The same text always gives the same double, so records can be matched by time.
    for (const char* text : {"2025/12/08 12:34:56", "1999/01/01 00:00:01", "2038/01/19 03:14:08"}) {
        const DateTimeValue v = datetime::parse(QString::fromUtf8(text));
        EXPECT_EQ(datetime::format(v), QString::fromUtf8(text));
        EXPECT_EQ(datetime::parse(datetime::format(v)), v);
    }
}

TEST(DateTime, QDateTimeConversionRoundTrips) {
    const QDateTime t(QDate(2026, 3, 29), QTime(1, 30, 15, 999));
    EXPECT_EQ(datetime::toQDateTime(datetime::fromQDateTime(t)), t);
    EXPECT_EQ(datetime::toQDateTime(datetime::encode(2025, 12, 8, 23, 59, 59, 999)),
              QDateTime(QDate(2025, 12, 8), QTime(23, 59, 59, 999)));
}

TEST(Clock, ManualClockIsSetAndAdvanced) {
    ManualClock clock(QDateTime(QDate(2025, 12, 8), QTime(12, 0)));
    EXPECT_EQ(clock.nowValue(), datetime::encode(2025, 12, 8, 12));
    clock.advanceSecs(61);
    EXPECT_EQ(datetime::format(clock.nowValue()), QStringLiteral("2025/12/08 12:01:01"));
    clock.advanceDays(-3);
    EXPECT_EQ(datetime::format(clock.nowValue()), QStringLiteral("2025/12/05 12:01:01"));
}
