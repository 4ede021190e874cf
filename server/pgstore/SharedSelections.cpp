#include "server/pgstore/SharedSelections.h"

#include <algorithm>

namespace qelm {

PgMessageStore::WaitRows SharedSelections::rows(const Place& place, DateTimeValue now,
                                                quint64 generation, DateTimeValue latestTime,
                                                const Read& read) {
    std::unique_lock lock(m_mutex);
    // Rows of an earlier generation hold no more.
    std::erase_if(m_entries, [&](const Entry& e) { return e.generation != generation; });
    const auto shared = std::find_if(m_entries.begin(), m_entries.end(), [&](const Entry& e) {
        return e.place == place && e.at <= now && latestTime <= e.at;
    });
    if (shared != m_entries.end()) {
        const std::shared_future<PgMessageStore::WaitRows> rows = shared->rows;
        lock.unlock(); // the query may still run
        return rows.get();
    }
    std::promise<PgMessageStore::WaitRows> promise;
    const quint64 serial = ++m_reads;
    if (m_entries.size() >= kMostEntries)
        m_entries.erase(m_entries.begin());
    m_entries.push_back({place, generation, now, serial, promise.get_future().share()});
    lock.unlock();
    try {
        PgMessageStore::WaitRows rows = read();
        promise.set_value(rows);
        return rows;
    } catch (...) {
        promise.set_exception(std::current_exception());
        lock.lock();
        std::erase_if(m_entries, [&](const Entry& e) { return e.serial == serial; });
        throw;
    }
}

quint64 SharedSelections::reads() const {
    const std::lock_guard lock(m_mutex);
    return m_reads;
}

} // namespace qelm
