/*
 * Turns a message's audience into counts and display text, and writes and reads the texts of the
 * two delivery calls. deliveryCountsValue and parseDeliveryCountsAnswer are the two ends of the
 * per-key counts answer. deliveryListText and parseDeliveryList are the two ends of the per-PC
 * audience list. Both readers split with splitLines, and the audience reader looks names up with
 * nameValue.
 */
#include "common/DeliveryList.h"

#include "common/NameValueList.h"

#include <QStringList>

namespace qelm {
QString deliveryTimeText(const std::optional<DateTimeValue>& time) {
    return time ? datetime::format(*time) : QString();
}

DeliveryCounts deliveryCounts(const QList<DeliveryEntry>& entries) {
    DeliveryCounts counts;
    counts.audience = entries.size();
    for (const DeliveryEntry& e : entries) {
        // A PC counts as delivered or read when that time is set, whatever the time is.
        counts.delivered += e.delivered ? 1 : 0;
        counts.read += e.read ? 1 : 0;
    }
    return counts;
}

QString deliveryCountsText(DeliveryCounts counts) {
    return QStringLiteral("配信 %1/%2　既読 %3")
        .arg(counts.delivered)
        .arg(counts.audience)
        .arg(counts.read);
}

QString deliveryCountsKey(const MessageKey& key) {
    return datetime::format(key.dateTime) + u'\t' + QString::number(key.randam);
}

QString deliveryCountsValue(DeliveryCounts counts) {
    return QStringLiteral("%1/%2/%3").arg(counts.delivered).arg(counts.audience).arg(counts.read);
}

QList<std::pair<QString, std::optional<DeliveryCounts>>>
parseDeliveryCountsAnswer(const QString& text) {
    QList<std::pair<QString, std::optional<DeliveryCounts>>> out;
    for (const QString& line : splitLines(text)) {
        // The value "d/a/r" holds no '=', so splitting at the last '=' leaves everything before it
        // as the key.
        const qsizetype at = line.lastIndexOf(u'=');
        if (at < 0)
            continue;
        const QStringList parts = line.mid(at + 1).split(u'/');
        std::optional<DeliveryCounts> counts;
        if (parts.size() == 3) {
            bool ok[3] = {};
            // The value is written delivered/audience/read, but DeliveryCounts lists audience
            // first, hence parts[1] first: "3/5/1" gives audience 5, delivered 3, read 1.
            const DeliveryCounts c{parts[1].toLongLong(&ok[1]), parts[0].toLongLong(&ok[0]),
                                   parts[2].toLongLong(&ok[2])};
            if (ok[0] && ok[1] && ok[2])
                counts = c;
        }
        // A line whose counts cannot be read still gives its key with nullopt, so the result keeps
        // one entry per answered line.
        out.append({line.left(at), counts});
    }
    return out;
}

QString deliveryListText(const QList<DeliveryEntry>& entries) {
    QString text;
    const auto line = [&text](QLatin1String name, const QString& value) {
        text += name + u'=' + value + QStringLiteral("\r\n");
    };
    for (const DeliveryEntry& e : entries) {
        line(QLatin1String("macAddr"), e.macAddr);
        line(QLatin1String("hostName"), e.hostName);
        line(QLatin1String("ipAddr"), e.ipAddr);
        line(QLatin1String("sender"), e.sender);
        line(QLatin1String("groupName"), e.groupName);
        line(QLatin1String("delivered"), deliveryTimeText(e.delivered));
        line(QLatin1String("read"), deliveryTimeText(e.read));
        // This blank line ends the PC's block; parseDeliveryList flushes an entry on it.
        text += QStringLiteral("\r\n");
    }
    return text;
}

QList<DeliveryEntry> parseDeliveryList(const QString& text) {
    QList<DeliveryEntry> out;
    QStringList block;
    // Builds one entry from the gathered lines of a block. A name missing from the block reads as
    // empty text.
    const auto flush = [&] {
        if (block.isEmpty())
            return;
        const auto value = [&block](const char* name) {
            return nameValue(block, QLatin1String(name));
        };
        out.append({value("macAddr"), value("hostName"), value("ipAddr"), value("sender"),
                    value("groupName"), datetime::tryParse(value("delivered")),
                    datetime::tryParse(value("read"))});
        block.clear();
    };
    // Lines without '=' are dropped; only an empty line ends a block.
    for (const QString& line : splitLines(text)) {
        if (line.isEmpty())
            flush();
        else if (line.contains(u'='))
            block.append(line);
    }
    // Picks up a last block that has no blank line after it.
    flush();
    return out;
}

} // namespace qelm
