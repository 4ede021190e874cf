#pragma once

#include "common/MessageAlert.h"

#include <QString>
#include <QStringList>
#include <QTime>
#include <optional>

namespace qelm {

// How long a message of `level` stays on screen: 10 s for 0, 60 min from 12, else 3 min.
int displayTimeForLevel(int level);

// The button by which the user says a message was read; alerts of levels 12 to 15 (the
// 60-minute, important ones) carry it.
inline const QString kReadButtonText = QStringLiteral("確認しました");
bool carriesReadButton(int level);

// The client's keywords, one per line of the stored form-feed list.
QStringList keywordList(const QString& storedKeywords);

// A record is shown when it has no keyword, no group or the all-groups name, when the
// client follows no keyword, or when its keyword is one of the client's (exact match).
bool passesKeywordFilter(const QString& record, const QStringList& keywords);

// The alert telling a refused PC why, by access check code; nullopt for codes 0 to 3.
std::optional<AlertContent> refusalAlert(qint32 code, const QString& hostName,
                                         const QString& macAddr);

// The alert shown when a refused or unreachable PC is admitted again.
AlertContent recoveryAlert(const QString& localTime, const QString& hostName, qint32 port);

// Milliseconds from `now` to the next quarter-minute boundary (0 to 15000; exactly on a
// boundary other than second 0 it is 0, at second 0 it is 15000).
int quarterMinuteWaitMs(const QTime& now);

} // namespace qelm
