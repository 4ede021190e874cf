/*
 * Tests the date-time value and the clocks that produce it. The value is a double that counts days
 * from 1899/12/30, with the time of day as the fraction. The tests cover its "yyyy/MM/dd hh:mm:ss"
 * text form with optional milliseconds, strict parsing, and conversions to and from QDateTime and
 * epoch milliseconds under several time zones. The TimeZone fixture changes the process-wide TZ
 * variable and puts it back in TearDown, so tests that need another zone call use() instead of
 * setting TZ themselves.
 */
#include "platform/datetime/DateTime.h"

#include "platform/errors/Errors.h"
#include "tests/support/ManualClock.h"
#include "tests/support/TestFiles.h"

#include <cstdlib>
#include <ctime>
#include <gtest/gtest.h>
#include <optional>
#include <string>

using namespace qelm;

// Whole days count from 1899/12/30 and the hour is the day's fraction: 1900/01/01 is two days on,
// and noon adds 12/24 = 0.5, giving 2.5; 2025/12/09 at 18:00 adds 18/24 = 0.75 to 46000.
TEST(DateTime, DayCountMatchesTheEpochConvention) {
    EXPECT_DOUBLE_EQ(datetime::encode(1899, 12, 30), 0.0);
    EXPECT_DOUBLE_EQ(datetime::encode(1900, 1, 1, 12), 2.5);
    EXPECT_DOUBLE_EQ(datetime::encode(2025, 12, 9), 46000.0);
    EXPECT_DOUBLE_EQ(datetime::encode(2025, 12, 9, 18), 46000.75);
}

// The long form writes the 67 milliseconds as three digits, "067"; the short form leaves the
// milliseconds out.
TEST(DateTime, FormatsBothForms) {
    const DateTimeValue v = datetime::encode(2025, 1, 2, 3, 4, 5, 67);
    EXPECT_EQ(datetime::format(v), QStringLiteral("2025/01/02 03:04:05"));
    EXPECT_EQ(datetime::formatWithMsecs(v), QStringLiteral("2025/01/02 03:04:05.067"));
}

// Padded and unpadded month, day, hour, minute and second fields parse to the same encoded value,
// and the leap day of 2024 is accepted.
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

// Each text fails both ways: tryParse gives an empty optional and parse throws ConversionError.
// The cases are a missing time or seconds, other separators, blanks around the text, month 13, 29
// February of a non-leap year, hour 24, minute 60 and full-width digits.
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

// Only the exact form of four year digits, two-digit fields and a real calendar date counts as
// padded; milliseconds, year 0000, hour 24, a trailing blank or a short year make it false.
TEST(DateTime, OnlyTheZeroPaddedFormIsPadded) {
    struct Case {
        const char* text;
        bool padded;
    };
    const Case cases[] = {
        {"2025/12/08 09:05:07", true},   {"0001/01/01 00:00:00", true},
        {"2024/02/29 23:59:59", true},   {"2025/12/08 9:05:07", false},
        {"2025/1/08 09:05:07", false},   {"25/12/08 09:05:07", false},
        {"2025/02/29 09:05:07", false},  {"2025/12/08 09:05:07.000", false},
        {"2025/12/08 09:05:07 ", false}, {"0000/12/08 09:05:07", false},
        {"2025/12/08 24:00:00", false},  {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(datetime::isPaddedDateTime(QString::fromUtf8(c.text)), c.padded) << c.text;
}

TEST(DateTime, TextRoundTripIsExact) {
    // The same text always gives the same double, so records can be matched by time.
    for (const char* text : {"2025/12/08 12:34:56", "1999/01/01 00:00:01", "2038/01/19 03:14:08"}) {
        const DateTimeValue v = datetime::parse(QString::fromUtf8(text));
        EXPECT_EQ(datetime::format(v), QString::fromUtf8(text));
        // Doubles are compared with ==, not with a tolerance, because format followed by parse
        // must give back the very same value.
        EXPECT_EQ(datetime::parse(datetime::format(v)), v);
    }
}

// The 999 milliseconds must survive both directions, so the day fraction has to keep millisecond
// precision.
TEST(DateTime, QDateTimeConversionRoundTrips) {
    const QDateTime t(QDate(2026, 3, 29), QTime(1, 30, 15, 999));
    EXPECT_EQ(datetime::toQDateTime(datetime::fromQDateTime(t)), t);
    EXPECT_EQ(datetime::toQDateTime(datetime::encode(2025, 12, 8, 23, 59, 59, 999)),
              QDateTime(QDate(2025, 12, 8), QTime(23, 59, 59, 999)));
}

// Sets the process's time zone for one test and puts the previous one back.
class TimeZone : public ::testing::Test {
protected:
    // Only the TZ value found before the first use() is saved, so several calls in one test still
    // restore the original zone; tzset makes the C library read the new variable at once.
    void use(const char* zone) {
        if (const char* old = std::getenv("TZ"); old != nullptr && !m_saved)
            m_saved = std::string(old);
        m_set = true;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    // A test that never called use() leaves the environment alone, and a TZ that was unset before
    // is unset again rather than set to an empty string.
    void TearDown() override {
        if (!m_set)
            return;
        if (m_saved)
            ::setenv("TZ", m_saved->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

private:
    // Empty when TZ was not set before the first use().
    std::optional<std::string> m_saved;
    bool m_set = false;
};

// fromEpochMsecs must give exactly the value that QDateTime's local-time conversion gives, for
// every zone, instant and offset combined.
TEST_F(TimeZone, EpochConversionGivesQDateTimesLocalValue) {
    // Zones with and without summer time, east and west of UTC, and a half-hour offset;
    // instants around both changes of 2025 in Europe and the United States, around midnight,
    // and before 1970.
    const char* const zones[] = {"UTC0", "Europe/Berlin", "America/New_York", "Asia/Kolkata",
                                 "Asia/Tokyo"};
    const qint64 instants[] = {
        QDateTime(QDate(2025, 3, 30), QTime(1, 0), Qt::UTC).toMSecsSinceEpoch(),
        QDateTime(QDate(2025, 10, 26), QTime(1, 0), Qt::UTC).toMSecsSinceEpoch(),
        QDateTime(QDate(2025, 3, 9), QTime(7, 0), Qt::UTC).toMSecsSinceEpoch(),
        QDateTime(QDate(2025, 11, 2), QTime(6, 0), Qt::UTC).toMSecsSinceEpoch(),
        QDateTime(QDate(2025, 12, 31), QTime(15, 0), Qt::UTC).toMSecsSinceEpoch(),
        QDateTime(QDate(2026, 12, 12), QTime(18, 30), Qt::UTC).toMSecsSinceEpoch(),
        0,
        -86400000LL * 365 - 1,
    };
    // These offsets lie one millisecond either side of whole seconds and of a minute, for example
    // -1001, -999 and 999. Applied to the pre-1970 instant, they check that negative epoch values
    // round down, not toward zero.
    const qint64 offsets[] = {-1001, -1000, -999, -1, 0, 1, 999, 1000, 59999};
    for (const char* zone : zones) {
        // The zone is switched before any value is computed, since both conversions read the
        // process's current zone.
        use(zone);
        for (const qint64 instant : instants) {
            for (const qint64 offset : offsets) {
                const qint64 msecs = instant + offset;
                SCOPED_TRACE(std::string(zone) + " at " + std::to_string(msecs));
                EXPECT_EQ(datetime::fromEpochMsecs(msecs),
                          datetime::fromQDateTime(QDateTime::fromMSecsSinceEpoch(msecs)));
            }
        }
    }
}

// nowValue must fall between two QDateTime readings taken just before and just after it, three
// times over, which ties it to local time.
TEST(Clock, SystemClockValueIsTheLocalTimeOfNow) {
    const SystemClock& clock = SystemClock::instance();
    for (int i = 0; i < 3; ++i) {
        const DateTimeValue before = datetime::fromQDateTime(QDateTime::currentDateTime());
        const DateTimeValue now = clock.nowValue();
        const DateTimeValue after = datetime::fromQDateTime(clock.now());
        EXPECT_LE(before, now);
        EXPECT_LE(now, after);
    }
}

// advanceSecs(61) moves 12:00:00 to 12:01:01, and a negative day count moves the date back while
// keeping the time of day.
TEST(Clock, ManualClockIsSetAndAdvanced) {
    ManualClock clock(QDateTime(QDate(2025, 12, 8), QTime(12, 0)));
    EXPECT_EQ(clock.nowValue(), datetime::encode(2025, 12, 8, 12));
    clock.advanceSecs(61);
    EXPECT_EQ(datetime::format(clock.nowValue()), QStringLiteral("2025/12/08 12:01:01"));
    clock.advanceDays(-3);
    EXPECT_EQ(datetime::format(clock.nowValue()), QStringLiteral("2025/12/05 12:01:01"));
}
