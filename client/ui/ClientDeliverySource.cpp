#include "client/ui/ClientDeliverySource.h"

#include "platform/errors/Errors.h"

namespace qelm {

std::vector<std::optional<DeliveryCounts>>
ClientDeliverySource::counts(const QStringList& records) {
    std::vector<std::optional<DeliveryCounts>> out(std::size_t(records.size()));
    if (m_logic.networkError)
        return out;
    for (qsizetype i = 0; i < records.size(); ++i) {
        const std::optional<MessageKey> key = recordKey(records[i]);
        if (!key || !m_logic.sentFromThisPc(records[i]))
            continue;
        if (const auto list = m_logic.getDeliveryList(*key))
            out[std::size_t(i)] = deliveryCounts(*list);
    }
    return out;
}

QList<DeliveryEntry> ClientDeliverySource::audience(const MessageKey& message) {
    auto list = m_logic.getDeliveryList(message);
    if (!list)
        throw Error(QStringLiteral("the server gives no delivery list of %1 with randam %2")
                        .arg(datetime::format(message.dateTime))
                        .arg(message.randam));
    return std::move(*list);
}

} // namespace qelm
