#include "server/core/WaitCursor.h"

#include <cmath>

namespace qelm {

QString WaitCursor::text() const {
    // 17 significant digits read back to the same double.
    return run + u':' + QString::number(seq) + u':' + QString::number(time, 'g', 17);
}

std::optional<WaitCursor> WaitCursor::parse(const QString& text) {
    // Read in place: every held call brings one, so no list of parts is built.
    const qsizetype first = text.indexOf(u':');
    const qsizetype second = first > 0 ? text.indexOf(u':', first + 1) : -1;
    if (second < 0 || text.indexOf(u':', second + 1) >= 0)
        return std::nullopt;
    bool seqOk = false;
    bool timeOk = false;
    WaitCursor cursor{text.first(first),
                      QStringView(text).sliced(first + 1, second - first - 1).toULongLong(&seqOk),
                      QStringView(text).sliced(second + 1).toDouble(&timeOk)};
    if (!seqOk || !timeOk || !std::isfinite(cursor.time))
        return std::nullopt;
    return cursor;
}

} // namespace qelm
