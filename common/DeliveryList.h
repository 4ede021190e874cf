#pragma once

#include "common/MessageKey.h"
#include "platform/datetime/DateTime.h"

#include <QList>
#include <QString>
#include <optional>

namespace qelm {

// One PC of a message's audience: who it is, and when the message reached it and was read
// (nullopt: not yet).
struct DeliveryEntry {
    QString macAddr, hostName, ipAddr, sender, groupName;
    std::optional<DateTimeValue> delivered, read;

    bool operator==(const DeliveryEntry&) const = default;
};

// How far a message got: the size of its audience, how many of it got it, how many read it.
struct DeliveryCounts {
    qsizetype audience = 0;
    qsizetype delivered = 0;
    qsizetype read = 0;

    bool operator==(const DeliveryCounts&) const = default;
};

// A delivered or read time as the list shows it: date-time text, empty when not yet.
QString deliveryTimeText(const std::optional<DateTimeValue>& time);

DeliveryCounts deliveryCounts(const QList<DeliveryEntry>& entries);

// "配信 <delivered>/<audience>　既読 <read>" (an ideographic space between the two parts).
QString deliveryCountsText(DeliveryCounts counts);

// The counts call (getDeliveryCounts): one key line per message, its time as date-time text,
// TAB, its randam; at most kMaxCountKeys of them per call. The answer has one line per key:
// the key, "=", then "<delivered>/<audience>/<read>" (deliveryCountsValue), or nothing for a
// key of no message.
constexpr qsizetype kMaxCountKeys = 200;
QString deliveryCountsKey(const MessageKey& key);
QString deliveryCountsValue(DeliveryCounts counts);
// The answer read back, one entry per line in order: the key line and its counts (nullopt
// for a key of no message, or counts that cannot be read).
QList<std::pair<QString, std::optional<DeliveryCounts>>>
parseDeliveryCountsAnswer(const QString& text);

// The audience as the remote method getDeliveryList answers it: per PC the lines macAddr=,
// hostName=, ipAddr=, sender=, groupName=, delivered=, read= (times as date-time text, empty
// when not yet), each ended by CR LF, and a blank line after every PC.
QString deliveryListText(const QList<DeliveryEntry>& entries);
// That text read back; blocks without any known name are skipped, times that cannot be read
// count as not yet.
QList<DeliveryEntry> parseDeliveryList(const QString& text);

} // namespace qelm
