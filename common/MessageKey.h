#pragma once

#include "platform/datetime/DateTime.h"

#include <QString>
#include <optional>

namespace qelm {

// What identifies a message between the programs: its time (field 1) and its random number
// (field 7).
struct MessageKey {
    DateTimeValue dateTime = 0;
    qint32 randam = 0;

    bool operator==(const MessageKey&) const = default;
};

// The key of a record line; nullopt when its time or its random number cannot be read.
std::optional<MessageKey> recordKey(const QString& record);

} // namespace qelm
