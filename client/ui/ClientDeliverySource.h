#pragma once

#include "client/core/ClientLogic.h"
#include "ui_common/DeliverySource.h"

namespace qelm {

// How far the messages sent from this PC got, asked of the server: counts only on their
// rows, in one call for all of them (getDeliveryCounts), or one getDeliveryList per message
// from a server without that call; none while the server is taken to be unreachable or when
// it gives none.
class ClientDeliverySource final : public DeliverySource {
public:
    explicit ClientDeliverySource(TClientLogic& logic)
        : m_logic(logic) {}

    std::vector<std::optional<DeliveryCounts>> counts(const QStringList& records) override;
    // Throws Error when the server gives no list.
    QList<DeliveryEntry> audience(const MessageKey& message) override;

private:
    TClientLogic& m_logic;
};

} // namespace qelm
