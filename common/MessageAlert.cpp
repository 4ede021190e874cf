/*
 * Builds a desktop alert from a tab-split message record. The trimmed level field must read as a
 * whole number and becomes the icon. The other fields are taken as they stand, and a missing field
 * reads as empty.
 */
#include "common/MessageAlert.h"

#include "common/RecordCodec.h"

namespace qelm {

std::optional<AlertContent> messageAlert(const QString& record) {
    const QStringList f = tabSplit(record, TabMode::Strict);
    const auto at = [&f](int i) {
        return f.value(i);
    };
    bool ok = false;
    const int level = at(field::Level).trimmed().toInt(&ok);
    if (!ok)
        return std::nullopt;
    return AlertContent{QStringLiteral("[") + at(field::GroupName) + QStringLiteral("] ") +
                            at(field::Keyword) + QStringLiteral("\u3000") + at(field::DateTime) +
                            QStringLiteral("\u3000") + at(field::SenderName),
                        TextToMemo(at(field::MessageText)), level};
}

} // namespace qelm
