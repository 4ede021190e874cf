#include "client/ui/ClientDeliverySource.h"

#include "platform/errors/Errors.h"

namespace qelm {

std::vector<std::optional<DeliveryCounts>>
ClientDeliverySource::counts(const QStringList& records) {
    std::vector<std::optional<DeliveryCounts>> out(std::size_t(records.size()));
    if (m_logic.networkError)
        return out;
    std::vector<std::size_t> rows;
    std::vector<MessageKey> keys;
    for (qsizetype i = 0; i < records.size(); ++i) {
        const std::optional<MessageKey> key = recordKey(records[i]);
        if (!key || !m_logic.sentFromThisPc(records[i]))
            continue;
        rows.push_back(std::size_t(i));
        keys.push_back(*key);
    }
    if (keys.empty())
        return out;
    const CountsAnswer answer = m_logic.getDeliveryCounts(keys);
    switch (answer.outcome) {
    case CallOutcome::Given:
        for (std::size_t i = 0; i < rows.size(); ++i)
            out[rows[i]] = answer.counts[i];
        break;
    case CallOutcome::NotOffered:
        // An older server: asked again at the next refresh, since it may have been upgraded.
        for (std::size_t i = 0; i < rows.size(); ++i) {
            if (const auto list = m_logic.getDeliveryList(keys[i]))
                out[rows[i]] = deliveryCounts(*list);
        }
        break;
    case CallOutcome::Failed:
        break;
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
