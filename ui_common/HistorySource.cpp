#include "ui_common/HistorySource.h"

#include "common/RecordCodec.h"
#include "ui_common/FormValues.h"

namespace qelm {

MessageKey messageKey(const QString& record) {
    return {datetime::parse(csvValue(record, field::DateTime)),
            wholeNumber(csvValue(record, field::Randam))};
}

} // namespace qelm
