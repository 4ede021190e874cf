#pragma once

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

// The audience as the remote method getDeliveryList answers it: per PC the lines macAddr=,
// hostName=, ipAddr=, sender=, groupName=, delivered=, read= (times as date-time text, empty
// when not yet), each ended by CR LF, and a blank line after every PC.
QString deliveryListText(const QList<DeliveryEntry>& entries);
// That text read back; blocks without any known name are skipped, times that cannot be read
// count as not yet.
QList<DeliveryEntry> parseDeliveryList(const QString& text);

} // namespace qelm
