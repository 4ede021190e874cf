#pragma once

#include "platform/datetime/DateTime.h"

#include <QByteArray>
#include <QString>
#include <vector>

namespace qelm {

// A day count as text that reads back to the same double.
QByteArray dayCountText(DateTimeValue value);

// The columns a data or backup line is stored with: the line, and what selection reads from
// it, as statement parameters. A line that is not a record with a readable date-time (kept
// from a file mended by hand) has an empty `time`, stored as NULL: no selection gives it.
struct PgRecordColumns {
    QByteArray line;
    QByteArray time;   // day count; empty when the line is not a dated record
    QByteArray randam; // empty when unreadable
    QByteArray group;

    bool isRecord() const { return !time.isEmpty(); }
    static PgRecordColumns of(const QString& line);
};

} // namespace qelm
