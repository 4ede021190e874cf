#include "server/core/MessageStore.h"

#include "common/NameValueList.h"
#include "common/RecordCodec.h"
#include "platform/errors/Errors.h"
#include "platform/text/TextFile.h"

#include <array>

namespace qelm {
namespace {

constexpr qsizetype kMaxMessageLength = 4000;

// Request keys of fields 1 to 11, in field order.
const std::array<QString, 11> kRequestKeys = {
    QStringLiteral("dateTime"),  QStringLiteral("dataType"),  QStringLiteral("messageText"),
    QStringLiteral("groupName"), QStringLiteral("keyword"),   QStringLiteral("level"),
    QStringLiteral("randam"),    QStringLiteral("pcName"),    QStringLiteral("macAddr"),
    QStringLiteral("ipAddr"),    QStringLiteral("senderName")};

bool isRecord(const QString& line) {
    return csvValue(line, field::Marker) == kRecordMarker;
}

std::optional<DateTimeValue> recordTime(const QString& line) {
    return datetime::tryParse(csvValue(line, field::DateTime));
}

} // namespace

MessageStore::MessageStore(QString path, const Clock& clock)
    : m_path(std::move(path))
    , m_clock(clock) {
}

QString MessageStore::buildRecord(const QStringList& MSG) {
    QStringList fields{kRecordMarker};
    for (const QString& key : kRequestKeys) {
        QString value = nameValue(MSG, key);
        if (key == kRequestKeys[field::MessageText - 1])
            value = MemoToText(value.left(kMaxMessageLength));
        fields.append(value);
    }
    return tabJoin(fields, TabMode::Loose);
}

void MessageStore::append(const QStringList& MSG) const {
    const QString dateTime = nameValue(MSG, kRequestKeys[0]);
    if (!datetime::tryParse(dateTime))
        throw ConversionError(
            QStringLiteral("dateTime '%1' is not a valid date and time; message not stored")
                .arg(dateTime));
    for (const QString& key : kRequestKeys) {
        if (key == kRequestKeys[field::MessageText - 1])
            continue;
        const QString value = nameValue(MSG, key);
        if (value.contains(u'\r') || value.contains(u'\n'))
            throw ConversionError(
                QStringLiteral("%1 holds a line break; message not stored").arg(key));
    }
    text::appendLine(m_path, buildRecord(MSG));
}

QStringList MessageStore::readRecordLines() const {
    text::ensureExists(m_path);
    QStringList lines = text::readLines(m_path);
    lines.removeIf([](const QString& line) { return !isRecord(line); });
    return lines;
}

QStringList MessageStore::records(bool reduce) const {
    QStringList lines = readRecordLines();
    if (reduce) {
        const DateTimeValue now = m_clock.nowValue();
        lines.removeIf([now](const QString& line) {
            const auto t = recordTime(line);
            return !t || *t > now;
        });
    }
    return lines;
}

bool MessageStore::remove(DateTimeValue dateTime, qint32 randam) const {
    QStringList lines = readRecordLines();
    bool removed = false;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const auto t = recordTime(lines[i]);
        if (!t || *t != dateTime)
            continue;
        bool ok = false;
        const qint32 r = csvValue(lines[i], field::Randam).toInt(&ok);
        if (ok && r == randam) {
            lines.removeAt(i);
            removed = true;
            break;
        }
    }
    text::writeLines(m_path, lines);
    return removed;
}

QStringList MessageStore::select(DateTimeValue since, const QString& groupName) const {
    const bool everyGroup = groupName.isEmpty() || groupName == kAllGroups;
    const DateTimeValue now = m_clock.nowValue();
    QStringList lines = readRecordLines();
    lines.removeIf([&](const QString& line) {
        const auto t = recordTime(line);
        if (!t || *t < since || *t > now)
            return true;
        if (everyGroup)
            return false;
        const QString group = csvValue(line, field::GroupName);
        return !(group.isEmpty() || group == kAllGroups || group == groupName);
    });
    return lines;
}

} // namespace qelm
