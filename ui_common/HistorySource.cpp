#include "ui_common/HistorySource.h"

#include "common/RecordCodec.h"
#include "platform/errors/Errors.h"

namespace qelm {

MessageKey messageKey(const QString& record) {
    const QString randam = csvValue(record, field::Randam);
    const auto value = readRandam(randam);
    if (!value)
        throw ConversionError(QStringLiteral("'%1' is not a valid integer value").arg(randam));
    return {datetime::parse(csvValue(record, field::DateTime)), *value};
}

} // namespace qelm
