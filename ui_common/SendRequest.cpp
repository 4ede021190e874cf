#include "ui_common/SendRequest.h"

#include "common/RecordCodec.h"

#include <chrono>
#include <random>

namespace qelm {

QStringList buildSendRequest(const SendFields& fields) {
    const bool namedGroup = !fields.groupName.isEmpty() && fields.groupName != kAllGroups;
    const std::pair<const char*, QString> entries[] = {
        {"dateTime", fields.dateTime},
        {"dataType", QStringLiteral("1")},
        {"messageText", fields.messageText},
        {"groupName", fields.groupName},
        {"keyword", namedGroup ? fields.keyword : QString()},
        {"level", QString::number(fields.level)},
        {"randam", QString::number(fields.randam)},
        {"pcName", fields.pcName},
        {"macAddr", fields.macAddr},
        {"ipAddr", fields.ipAddr},
        {"senderName", fields.senderName},
    };
    QStringList lines;
    for (const auto& [name, value] : entries) {
        if (!value.isEmpty())
            lines.append(QLatin1String(name) + u'=' + value);
    }
    return lines;
}

int nextRandam() {
    static std::mt19937 generator(static_cast<std::mt19937::result_type>(
        std::chrono::system_clock::now().time_since_epoch().count()));
    return std::uniform_int_distribution<int>(0, 9999)(generator);
}

} // namespace qelm
