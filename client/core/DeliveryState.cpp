#include "client/core/DeliveryState.h"

#include "common/RecordCodec.h"

#include <algorithm>

namespace qelm {
namespace {
const DateTimeValue kMemory = datetime::seconds(3600);
} // namespace

void DeliveryState::serverChanged() {
    m_mode = Mode::Push;
    m_cursor.clear();
}

DateTimeValue DeliveryState::since(DateTimeValue lowerBound, DateTimeValue now) const {
    if (!m_afterOutage || !m_newestGiven)
        return lowerBound;
    return std::min(lowerBound, std::max(*m_newestGiven, now - kMemory));
}

int DeliveryState::requestFailed() {
    m_afterOutage = true;
    const int delay = kFirstRetryMs << std::min(m_failures, 5);
    ++m_failures;
    return std::min(delay, kLongestRetryMs);
}

DeliveryState::Delivery DeliveryState::delivered(const QStringList& records, DateTimeValue now,
                                                 const std::optional<QString>& cursor) {
    forgetBefore(now - kMemory);
    Delivery out{{}, m_afterOutage};
    for (const QString& record : records) {
        const QString key = keyOf(record);
        if (m_given.contains(key))
            continue;
        m_given.insert(key, now);
        out.fresh.append(record);
        if (const auto time = datetime::tryParse(csvValue(record, field::DateTime)))
            m_newestGiven = std::max(m_newestGiven.value_or(*time), *time);
    }
    if (cursor)
        m_cursor = *cursor;
    m_afterOutage = false;
    m_failures = 0;
    return out;
}

QString DeliveryState::keyOf(const QString& record) {
    return csvValue(record, field::DateTime) + u'\t' + csvValue(record, field::Randam);
}

void DeliveryState::forgetBefore(DateTimeValue limit) {
    m_given.removeIf([limit](const QHash<QString, DateTimeValue>::iterator& it) {
        return it.value() < limit;
    });
}

} // namespace qelm
