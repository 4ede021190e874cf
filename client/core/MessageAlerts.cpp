/*
 * Pure helpers for message alerts: how long an alert stays and whether it gets a read button by
 * level, which record lines pass the keyword filter, what a refused or readmitted PC is told, and
 * the delay to the next quarter-minute tick. None keeps state, so they can be called in any order.
 */
#include "client/core/MessageAlerts.h"

#include "common/RecordCodec.h"

#include <algorithm>

namespace qelm {
namespace {
const QString kAdminNotice = QStringLiteral("システム管理者に連絡してください\r\n");
} // namespace

// Level 0 is the short case. Any other level under 12, negative ones included, gets 3 minutes.
int displayTimeForLevel(int level) {
    if (level == 0)
        return 10000;
    if (level >= 12)
        return 3600000;
    return 180000;
}

bool carriesReadButton(int level) {
    return level >= 12 && level <= 15;
}

// Qt's split of an empty string gives one empty keyword, which would make the filter reject every
// record that has a keyword. The check gives no keywords instead.
QStringList keywordList(const QString& storedKeywords) {
    if (storedKeywords.isEmpty())
        return {};
    return storedKeywords.split(u'\f');
}

bool passesKeywordFilter(const QString& record, const QStringList& keywords) {
    const QString keyword = csvValue(record, field::Keyword);
    const QString group = csvValue(record, field::GroupName);
    return keyword.isEmpty() || group.isEmpty() || group == kAllGroups || keywords.isEmpty() ||
           keywords.contains(keyword);
}

std::optional<AlertContent> refusalAlert(qint32 code, const QString& hostName,
                                         const QString& macAddr) {
    constexpr int kRefusalImage = 14;
    const QString pcName = QStringLiteral("PC Name : ") + hostName;
    const QString mac = QStringLiteral("MacAddress : ") + macAddr;
    // Codes 5, 7, 10, 11 and any other unlisted code, negatives included, fall to the generic
    // alert naming the PC.
    switch (code) {
    case 0:
    case 1:
    case 2:
    case 3:
        return std::nullopt;
    case 4:
    case 6:
        return AlertContent{QStringLiteral("許可エラーです。（PC名未登録）"), kAdminNotice + pcName,
                            kRefusalImage};
    case 8:
    case 9:
        return AlertContent{QStringLiteral("許可エラーです。（MACアドレス未登録）"),
                            kAdminNotice + mac, kRefusalImage};
    case 12:
        return AlertContent{QStringLiteral("許可エラーです。（PC名未登録、MACアドレス未登録）"),
                            kAdminNotice + pcName + QStringLiteral(" , ") + mac, kRefusalImage};
    default:
        return AlertContent{QStringLiteral("許可エラーです。"), kAdminNotice + pcName,
                            kRefusalImage};
    }
}

AlertContent recoveryAlert(const QString& localTime, const QString& hostName, qint32 port) {
    return AlertContent{QStringLiteral("許可復旧\u3000") + localTime,
                        QStringLiteral("Qelm Message Server に接続されました。\r\nHost Name : ") +
                            hostName + QStringLiteral(" , Port : http ") + QString::number(port),
                        13};
}

int quarterMinuteWaitMs(const QTime& now) {
    // At 37.500 s the wait is 37500, cut to 22500 and then 7500, so 7500 ms remain. At 59.999 s it
    // ends at 14999, so 1 ms remains.
    int wait = now.second() * 1000 + now.msec();
    for (int i = 0; i < 4; ++i)
        if (wait > 15000)
            wait -= 15000;
    return 15000 - wait;
}

} // namespace qelm
