#include "platform/rpc/server/WorkerActivity.h"

#include <algorithm>

namespace qelm::rpc {
namespace {

std::int64_t ticks(WorkerActivity::Time time) {
    return time.time_since_epoch().count();
}

} // namespace

WorkerActivity::Slot* WorkerActivity::slotOfThisThread() {
    // A worker thread serves one daemon for its whole life; the owner is kept as well, so a
    // thread that stamps for another object takes a slot there too.
    thread_local const WorkerActivity* owner = nullptr;
    thread_local Slot* slot = nullptr;
    if (owner != this) {
        const std::size_t index = m_used.fetch_add(1, std::memory_order_relaxed);
        owner = this;
        slot = index < kSlots ? &m_slots[index] : nullptr;
    }
    return slot;
}

void WorkerActivity::stamp(Time now) {
    if (Slot* slot = slotOfThisThread())
        slot->at.store(ticks(now), std::memory_order_relaxed);
}

bool WorkerActivity::allActiveSince(Time since) const {
    const std::size_t used = std::min(m_used.load(std::memory_order_relaxed), kSlots);
    if (used == 0)
        return false;
    for (std::size_t i = 0; i < used; ++i) {
        if (m_slots[i].at.load(std::memory_order_relaxed) < ticks(since))
            return false;
    }
    return true;
}

} // namespace qelm::rpc
