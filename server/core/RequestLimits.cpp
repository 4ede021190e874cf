#include "server/core/RequestLimits.h"

#include "common/NameValueList.h"
#include "platform/datetime/DateTime.h"
#include "platform/errors/Errors.h"

namespace qelm::limits {

void checkText(QLatin1StringView name, const QString& value) {
    if (value.size() > kMaxText)
        throw InvalidRequest(
            QStringLiteral("%1 is longer than %2 characters").arg(name).arg(kMaxText));
}

void checkTexts(std::initializer_list<NamedText> texts) {
    for (const NamedText& text : texts)
        checkText(QLatin1StringView(text.name), text.value);
}

void checkMessageRequest(const QStringList& request) {
    static const QLatin1StringView kShortFields[] = {
        QLatin1StringView("dateTime"),  QLatin1StringView("dataType"),
        QLatin1StringView("groupName"), QLatin1StringView("keyword"),
        QLatin1StringView("level"),     QLatin1StringView("randam"),
        QLatin1StringView("pcName"),    QLatin1StringView("macAddr"),
        QLatin1StringView("ipAddr"),    QLatin1StringView("senderName")};
    for (const QLatin1StringView name : kShortFields)
        checkText(name, nameValue(request, name));
    const QString dateTime = nameValue(request, QStringLiteral("dateTime"));
    if (!datetime::isPaddedDateTime(dateTime))
        throw InvalidRequest(
            QStringLiteral("dateTime must be \"yyyy/mm/dd hh:mm:ss\" with a valid date: \"%1\"")
                .arg(dateTime));
}

} // namespace qelm::limits
