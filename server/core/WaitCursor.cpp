#include "server/core/WaitCursor.h"

#include <QStringList>
#include <cmath>

namespace qelm {

QString WaitCursor::text() const {
    // 17 significant digits read back to the same double.
    return run + u':' + QString::number(seq) + u':' + QString::number(time, 'g', 17);
}

std::optional<WaitCursor> WaitCursor::parse(const QString& text) {
    const QStringList parts = text.split(u':');
    if (parts.size() != 3 || parts[0].isEmpty())
        return std::nullopt;
    bool seqOk = false;
    bool timeOk = false;
    WaitCursor cursor{parts[0], parts[1].toULongLong(&seqOk), parts[2].toDouble(&timeOk)};
    if (!seqOk || !timeOk || !std::isfinite(cursor.time))
        return std::nullopt;
    return cursor;
}

} // namespace qelm
