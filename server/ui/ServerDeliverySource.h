#pragma once

#include "server/core/ServerClass.h"
#include "ui_common/DeliverySource.h"

namespace qelm::server {

// How far the operator's messages got, from the core directly: counts on every row.
class ServerDeliverySource final : public DeliverySource {
public:
    explicit ServerDeliverySource(TServerClass& server)
        : m_server(server) {}

    std::vector<std::optional<DeliveryCounts>> counts(const QStringList& records) override {
        return m_server.deliveryCounts(records);
    }
    QList<DeliveryEntry> audience(const MessageKey& message) override {
        return m_server.getDeliveryList(message.dateTime, message.randam);
    }

private:
    TServerClass& m_server;
};

} // namespace qelm::server
