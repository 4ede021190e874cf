#include "client/core/DeliveryState.h"

#include "common/RecordCodec.h"

#include <QCryptographicHash>
#include <algorithm>
#include <cmath>
#include <numeric>
#include <utility>
#include <vector>

namespace qelm {
namespace {

const DateTimeValue kCatchUp = datetime::seconds(DeliveryState::kCatchUpDays * 24 * 3600);

// The records of one answer that are looked at: all of them, or the newest
// kMaxRecordsLooked by record time, in the order given.
QStringList lookedAt(const QStringList& records) {
    if (records.size() <= DeliveryState::kMaxRecordsLooked)
        return records;
    std::vector<qsizetype> order(static_cast<size_t>(records.size()));
    std::iota(order.begin(), order.end(), 0);
    // Date-time text ("yyyy/mm/dd hh:mm:ss") sorts as the times do.
    std::vector<QString> times;
    times.reserve(order.size());
    for (const QString& record : records)
        times.push_back(csvValue(record, field::DateTime));
    const auto newest = order.end() - DeliveryState::kMaxRecordsLooked;
    std::nth_element(order.begin(), newest, order.end(), [&](qsizetype a, qsizetype b) {
        return times[static_cast<size_t>(a)] < times[static_cast<size_t>(b)];
    });
    std::sort(newest, order.end());
    QStringList kept;
    kept.reserve(DeliveryState::kMaxRecordsLooked);
    for (auto it = newest; it != order.end(); ++it)
        kept.append(records[*it]);
    return kept;
}

} // namespace

void DeliveryState::waitsNotOffered(DateTimeValue now) {
    m_mode = Mode::Poll;
    m_waitsRefusedAt = now;
}

bool DeliveryState::pushDue(DateTimeValue now) const {
    // Compared in whole milliseconds: a day-count difference of exactly ten minutes can come
    // out a rounding error short of the day count of ten minutes.
    return m_mode == Mode::Poll && (!m_waitsRefusedAt || std::llround((now - *m_waitsRefusedAt) *
                                                                      86400000.0) >= kPushRetryMs);
}

void DeliveryState::serverChanged() {
    m_mode = Mode::Push;
    m_cursor.clear();
}

DateTimeValue DeliveryState::since(DateTimeValue lowerBound, DateTimeValue now) const {
    if (!m_afterOutage || !m_newestGiven)
        return lowerBound;
    return std::min(lowerBound, std::max(*m_newestGiven, now - kCatchUp));
}

int DeliveryState::requestFailed() {
    m_afterOutage = true;
    if (++m_failures == 1 && m_reached)
        return kQuickRetryMs;
    const int delay = kFirstRetryMs << std::min(m_backoffs++, 5);
    return std::min(delay, kLongestRetryMs);
}

DeliveryState::Delivery DeliveryState::delivered(const QStringList& records, DateTimeValue now,
                                                 const std::optional<QString>& cursor) {
    forgetBefore(now - kCatchUp);
    Delivery out{{}, m_afterOutage};
    for (const QString& record : lookedAt(records)) {
        const std::optional<DateTimeValue> time =
            datetime::tryParse(csvValue(record, field::DateTime));
        const QByteArray print = fingerprint(record);
        if (m_given.contains(print))
            continue;
        // A record without a readable time is kept as long as one dated now.
        m_given.insert(print, Given{time.value_or(now), ++m_givenCount});
        out.fresh.append(record);
        if (time)
            m_newestGiven = std::max(m_newestGiven.value_or(*time), *time);
    }
    forgetOldestBeyondBound();
    if (cursor)
        m_cursor = *cursor;
    // A reconnect: the server may have held waits again (an upgrade, a proxy that was wrong).
    if (m_afterOutage && m_mode == Mode::Poll)
        tryPush();
    m_afterOutage = false;
    m_failures = 0;
    m_backoffs = 0;
    m_reached = true;
    return out;
}

QByteArray DeliveryState::fingerprint(const QString& record) {
    return QCryptographicHash::hash(
        QByteArrayView(reinterpret_cast<const char*>(record.utf16()), record.size() * 2),
        QCryptographicHash::Blake2s_128);
}

void DeliveryState::forgetBefore(DateTimeValue limit) {
    m_given.removeIf(
        [limit](const QHash<QByteArray, Given>::iterator& it) { return it.value().time < limit; });
}

void DeliveryState::forgetOldestBeyondBound() {
    if (m_given.size() <= kMaxRemembered)
        return;
    // Down to nine tenths at once, so that a flood does not sort on every answer. Records
    // of one time go in the order they were given.
    const auto order = [](const Given& g) {
        return std::pair(g.time, g.order);
    };
    std::vector<std::pair<DateTimeValue, quint64>> all;
    all.reserve(static_cast<size_t>(m_given.size()));
    for (const Given& g : std::as_const(m_given))
        all.push_back(order(g));
    const auto cut = all.end() - kMaxRemembered * 9 / 10;
    std::nth_element(all.begin(), cut, all.end());
    const std::pair<DateTimeValue, quint64> limit = *cut;
    m_given.removeIf(
        [&](const QHash<QByteArray, Given>::iterator& it) { return order(it.value()) < limit; });
}

} // namespace qelm
