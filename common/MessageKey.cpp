/*
 * Reads a record's message key from its date-time and randam fields, giving nothing unless both
 * parse.
 */
#include "common/MessageKey.h"

#include "common/RecordCodec.h"

namespace qelm {

std::optional<MessageKey> recordKey(const QString& record) {
    const auto time = datetime::tryParse(csvValue(record, field::DateTime));
    bool ok = false;
    const qint32 randam = csvValue(record, field::Randam).toInt(&ok);
    if (!time || !ok)
        return std::nullopt;
    return MessageKey{*time, randam};
}

} // namespace qelm
