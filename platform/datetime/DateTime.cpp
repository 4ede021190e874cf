#include "platform/datetime/DateTime.h"

#include "platform/errors/Errors.h"

#include <QRegularExpression>
#include <cmath>

namespace qelm {
namespace {

const qint64 kEpochJulianDay = QDate(1899, 12, 30).toJulianDay();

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

DateTimeValue parse(const QString& text) {
    if (const auto value = tryParse(text))
        return *value;
    throw ConversionError(QStringLiteral("'%1' is not a valid date and time").arg(text));
}

} // namespace datetime

const SystemClock& SystemClock::instance() {
    static const SystemClock clock;
    return clock;
}

} // namespace qelm
