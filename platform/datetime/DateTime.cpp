#include "platform/datetime/DateTime.h"

#include "platform/errors/Errors.h"

#include <QRegularExpression>
#include <cmath>
#include <ctime>
#include <limits>

namespace qelm {
namespace {

const qint64 kEpochJulianDay = QDate(1899, 12, 30).toJulianDay();
// Days from the values' epoch to 1970-01-01.
constexpr qint64 kUnixEpochDay = 25569;
constexpr qint64 kMsecsPerDayInt = 86400000;

qint64 floorDiv(qint64 a, qint64 b) {
    return a / b - (a % b != 0 && (a < 0) != (b < 0) ? 1 : 0);
}

// The local zone's offset from UTC at the given second. Zones change their offset only on
// whole seconds, so one look-up serves every instant of that second; the cache is per thread,
// so readers never wait for each other. tzset() is called on each look-up so that a changed
// zone (TZ or the zone file) is seen within a second, as QDateTime sees it.
qint64 localOffsetMsecs(qint64 second) {
    struct Cached {
        qint64 second = std::numeric_limits<qint64>::min();
        qint64 offsetMsecs = 0;
    };
    thread_local Cached cached;
    if (cached.second != second) {
        ::tzset();
        const auto t = static_cast<std::time_t>(second);
        std::tm local{};
        const qint64 offset = ::localtime_r(&t, &local) != nullptr ? local.tm_gmtoff : 0;
        cached = {second, offset * 1000};
    }
    return cached.offsetMsecs;
}

// Day count and milliseconds of the day of a value; the fraction is read as its absolute
// value, as the value's convention has it for days before the epoch.
std::pair<qint64, qint64> split(DateTimeValue value) {
    double whole = std::trunc(value);
    qint64 ms = std::llround(std::fabs(value - whole) * datetime::kMsecsPerDay);
    if (ms >= 86400000) {
        whole += value < 0 ? -1 : 1;
        ms -= 86400000;
    }
    return {static_cast<qint64>(whole), ms};
}

} // namespace

namespace datetime {

DateTimeValue encode(int year, int month, int day, int hour, int minute, int second, int msec) {
    const double date =
        static_cast<double>(QDate(year, month, day).toJulianDay() - kEpochJulianDay);
    const double time =
        (hour * 3600000.0 + minute * 60000.0 + second * 1000.0 + msec) / kMsecsPerDay;
    return date >= 0 ? date + time : date - time;
}

DateTimeValue fromQDateTime(const QDateTime& local) {
    const QDate d = local.date();
    const QTime t = local.time();
    return encode(d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second(), t.msec());
}

DateTimeValue fromEpochMsecs(qint64 msecs) {
    const qint64 local = msecs + localOffsetMsecs(floorDiv(msecs, 1000));
    const qint64 day = floorDiv(local, kMsecsPerDayInt);
    // As encode() builds it, so that the value is the same to the bit.
    const auto date = static_cast<double>(day + kUnixEpochDay);
    const double time = static_cast<double>(local - day * kMsecsPerDayInt) / kMsecsPerDay;
    return date >= 0 ? date + time : date - time;
}

QDateTime toQDateTime(DateTimeValue value) {
    const auto [days, ms] = split(value);
    return QDateTime(QDate::fromJulianDay(kEpochJulianDay + days),
                     QTime::fromMSecsSinceStartOfDay(static_cast<int>(ms)));
}

namespace {
QString formatParts(DateTimeValue value, bool withMsecs) {
    const auto [days, ms] = split(value);
    const QDate d = QDate::fromJulianDay(kEpochJulianDay + days);
    const QTime t = QTime::fromMSecsSinceStartOfDay(static_cast<int>(ms));
    QString out = QStringLiteral("%1/%2/%3 %4:%5:%6")
                      .arg(d.year(), 4, 10, QLatin1Char('0'))
                      .arg(d.month(), 2, 10, QLatin1Char('0'))
                      .arg(d.day(), 2, 10, QLatin1Char('0'))
                      .arg(t.hour(), 2, 10, QLatin1Char('0'))
                      .arg(t.minute(), 2, 10, QLatin1Char('0'))
                      .arg(t.second(), 2, 10, QLatin1Char('0'));
    if (withMsecs)
        out += QStringLiteral(".%1").arg(t.msec(), 3, 10, QLatin1Char('0'));
    return out;
}
} // namespace

QString format(DateTimeValue value) {
    return formatParts(value, false);
}
QString formatWithMsecs(DateTimeValue value) {
    return formatParts(value, true);
}

std::optional<DateTimeValue> tryParse(const QString& text) {
    static const QRegularExpression re(QStringLiteral(
        R"(^([0-9]{1,4})/([0-9]{1,2})/([0-9]{1,2}) ([0-9]{1,2}):([0-9]{1,2}):([0-9]{1,2})(?:\.([0-9]{1,3}))?$)"));
    const QRegularExpressionMatch m = re.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    const int year = m.captured(1).toInt();
    const int month = m.captured(2).toInt();
    const int day = m.captured(3).toInt();
    const int hour = m.captured(4).toInt();
    const int minute = m.captured(5).toInt();
    const int second = m.captured(6).toInt();
    const int msec =
        m.captured(7).isEmpty() ? 0 : m.captured(7).leftJustified(3, QLatin1Char('0')).toInt();
    if (year < 1 || !QDate::isValid(year, month, day) || hour > 23 || minute > 59 || second > 59)
        return std::nullopt;
    return encode(year, month, day, hour, minute, second, msec);
}

bool isPaddedDateTime(const QString& text) {
    // 19 characters leave every field of the parser's pattern at its full width.
    return text.size() == 19 && tryParse(text).has_value();
}

DateTimeValue parse(const QString& text) {
    if (const auto value = tryParse(text))
        return *value;
    throw ConversionError(QStringLiteral("'%1' is not a valid date and time").arg(text));
}

} // namespace datetime

DateTimeValue SystemClock::nowValue() const {
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return datetime::fromEpochMsecs(static_cast<qint64>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000);
}

const SystemClock& SystemClock::instance() {
    static const SystemClock clock;
    return clock;
}

} // namespace qelm
