/*
 * Splits a stored line into the statement parameters it is kept with. Only a line with the record
 * marker and a readable date-time gets a time, randam and group; any other line keeps just its
 * text.
 */
#include "server/pgstore/PgRecordColumns.h"

#include "common/RecordCodec.h"

#include <QStringList>
#include <optional>

namespace qelm {

QByteArray dayCountText(DateTimeValue value) {
    // Seventeen significant digits are enough for any double to read back unchanged.
    return QByteArray::number(value, 'g', 17);
}

PgRecordColumns PgRecordColumns::of(const QString& line) {
    const QStringList fields = tabSplit(line, TabMode::Strict);
    PgRecordColumns columns;
    columns.line = line.toUtf8();
    const std::optional<DateTimeValue> time = datetime::tryParse(fields.value(field::DateTime));
    if (fields.value(field::Marker) != kRecordMarker || !time)
        return columns;
    columns.time = dayCountText(*time);
    if (const std::optional<qint32> randam = readRandam(fields.value(field::Randam)))
        columns.randam = QByteArray::number(*randam);
    columns.group = fields.value(field::GroupName).toUtf8();
    return columns;
}

} // namespace qelm
