/*
 * Carries a registMessage request from Fields through name=value lines to the stored record line.
 * Senders use build; read turns posted text into lines for check and recordLine. recordLine
 * validates nothing, so only a request that passed check yields a valid record. kKeys ties every
 * step together: its order is the record's field order.
 */
#include "common/MessageRequest.h"

#include "common/NameValueList.h"
#include "common/RecordCodec.h"
#include "platform/datetime/DateTime.h"
#include "platform/errors/Errors.h"

namespace qelm::message_request {

void checkText(QLatin1StringView name, const QString& value) {
    if (value.size() > kMaxText)
        throw InvalidRequest(
            QStringLiteral("%1 is longer than %2 characters").arg(name).arg(kMaxText));
}

bool isKey(QStringView name) {
    for (const QLatin1StringView key : kKeys) {
        if (name.compare(key, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

QStringList build(const Fields& fields) {
    const bool namedGroup = !fields.groupName.isEmpty() && fields.groupName != kAllGroups;
    const QString values[] = {
        fields.dateTime,
        QStringLiteral("1"),
        fields.messageText,
        fields.groupName,
        namedGroup ? fields.keyword : QString(),
        QString::number(fields.level),
        QString::number(fields.randam),
        fields.pcName,
        fields.macAddr,
        fields.ipAddr,
        fields.senderName,
    };
    // Keeps the values in step with kKeys: a key added without a value fails to compile.
    static_assert(std::size(values) == kKeys.size());
    QStringList lines;
    for (std::size_t i = 0; i < kKeys.size(); ++i) {
        // level and randam are never empty, so a level of -1 is still sent as "level=-1".
        if (!values[i].isEmpty())
            lines.append(kKeys[i] + u'=' + values[i]);
    }
    return lines;
}

QStringList read(const QString& text) {
    QStringList lines;
    // The line of lines that a message text continuing on the next line belongs to.
    qsizetype openText = -1;
    qsizetype number = 0;
    for (const QString& line : splitLines(text)) {
        ++number;
        const qsizetype eq = line.indexOf(u'=');
        // eq > 0: a line starting with '=' has an empty name and is never a key line.
        const bool keyLine = eq > 0 && isKey(QStringView(line).left(eq));
        // While the message text is open, any line that is not another key's line, even a blank
        // one, joins it: "messageText=a", "b", "level=2" gives "messageText=a\nb", then "level=2".
        if (openText >= 0 && !keyLine) {
            lines[openText] += u'\n' + line;
            continue;
        }
        openText = -1;
        if (eq < 0) {
            if (line.trimmed().isEmpty())
                continue;
            throw InvalidRequest(QStringLiteral("line %1 of the request is not name=value: \"%2\"")
                                     .arg(number)
                                     .arg(line.left(kMaxText)));
        }
        if (keyLine && QStringView(line).left(eq).compare(kMessageText, Qt::CaseInsensitive) == 0)
            openText = lines.size();
        lines.append(line);
    }
    return lines;
}

void check(const QStringList& request) {
    for (const QLatin1StringView key : kKeys) {
        // The message text is cut to kMaxMessageText in recordLine rather than rejected here.
        if (key == kMessageText)
            continue;
        checkText(key, nameValue(request, key));
    }
    const QString dateTime = nameValue(request, kKeys[0]);
    if (!datetime::isPaddedDateTime(dateTime))
        throw InvalidRequest(
            QStringLiteral("dateTime must be \"yyyy/mm/dd hh:mm:ss\" with a valid date: \"%1\"")
                .arg(dateTime));
}

QString recordLine(const QStringList& request) {
    // The marker is field 0, so kKeys[i] fills field i + 1.
    QStringList fields{kRecordMarker};
    for (const QLatin1StringView key : kKeys) {
        const QString value = nameValue(request, key);
        fields.append(key == kMessageText ? MemoToText(value.left(kMaxMessageText)) : value);
    }
    return tabJoin(fields, TabMode::Loose);
}

} // namespace qelm::message_request
