#pragma once

#include <QDateTime>
#include <QString>
#include <optional>

namespace qelm {

// A date-time value: days since 1899-12-30 as a double, the time of day as the fraction,
// local wall-clock time.
using DateTimeValue = double;

namespace datetime {

constexpr double kMsecsPerDay = 86400000.0;

DateTimeValue fromQDateTime(const QDateTime& local);
QDateTime toQDateTime(DateTimeValue value);
// The local wall-clock value of an instant given in milliseconds since 1970-01-01 UTC: the
// value fromQDateTime(QDateTime::fromMSecsSinceEpoch(msecs)) gives, without Qt's time-zone
// lock. Each thread looks the zone's offset up once per second of the instants it converts.
DateTimeValue fromEpochMsecs(qint64 msecs);

// Builds the value from calendar fields; no range checks.
DateTimeValue encode(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
                     int msec = 0);

// "yyyy/mm/dd hh:mm:ss"
QString format(DateTimeValue value);
// "yyyy/mm/dd hh:mm:ss.zzz"
QString formatWithMsecs(DateTimeValue value);

// Reads "y/m/d h:m:s" with an optional ".zzz"; fields may lack leading zeros.
// Throws ConversionError on anything else.
DateTimeValue parse(const QString& text);
// As parse, but gives nullopt instead of throwing.
std::optional<DateTimeValue> tryParse(const QString& text);
// Whether `text` is exactly "yyyy/mm/dd hh:mm:ss", every field zero-padded, a valid date
// and time: the form that sorts as text in time order.
bool isPaddedDateTime(const QString& text);

// Whole days and minutes as date-time spans.
constexpr double days(int n) {
    return static_cast<double>(n);
}
constexpr double seconds(int n) {
    return n * 1000.0 / kMsecsPerDay;
}

} // namespace datetime

// The source of "now". Production code uses SystemClock; tests set a clock of their own.
class Clock {
public:
    virtual ~Clock() = default;
    virtual QDateTime now() const = 0;
    // The same instant as now(), as a value; a clock may give it without building a QDateTime.
    virtual DateTimeValue nowValue() const { return datetime::fromQDateTime(now()); }
};

class SystemClock final : public Clock {
public:
    QDateTime now() const override { return QDateTime::currentDateTime(); }
    // Read on every call of the server: the system clock through fromEpochMsecs, which spares
    // the stat of the zone file and the process-wide lock QDateTime takes for local time.
    DateTimeValue nowValue() const override;
    static const SystemClock& instance();
};

} // namespace qelm
