#pragma once

#include "common/DeliveryList.h"
#include "common/MessageKey.h"

#include <QStringList>
#include <optional>
#include <vector>

namespace qelm {

// Where a history window takes how far its messages got: the server's window asks its core,
// the client's asks the server over the wire.
class DeliverySource {
public:
    virtual ~DeliverySource() = default;
    // The counts of each record, in the order given; nullopt for a row that shows none.
    virtual std::vector<std::optional<DeliveryCounts>> counts(const QStringList& records) = 0;
    // The audience of a message; throws (std::exception) when it cannot be had.
    virtual QList<DeliveryEntry> audience(const MessageKey& message) = 0;
};

} // namespace qelm
