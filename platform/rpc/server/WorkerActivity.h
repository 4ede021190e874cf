#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace qelm::rpc {

// When each of a daemon's worker threads last ran one of its callbacks. A worker that the
// library lets sleep while requests lie unread in its ready list (nudgeIfUnread) runs none;
// while every worker has run one lately, none sleeps so, and requests that are slow to be
// read only queue behind other work (after a post, thousands of answers and new calls):
// nudging their sockets then would only add system calls and wake-ups.
// stamp() is called by the workers; allActiveSince() from any thread.
class WorkerActivity {
public:
    using Time = std::chrono::steady_clock::time_point;

    // The calling thread ran a callback at `now`.
    void stamp(Time now);
    // Whether every thread that has stamped did so at `since` or later; false before any.
    bool allActiveSince(Time since) const;

private:
    struct alignas(64) Slot {
        std::atomic<std::int64_t> at{0};
    };
    // More than any pool of worker threads; a thread past them is not watched.
    static constexpr std::size_t kSlots = 64;

    Slot* slotOfThisThread();

    std::array<Slot, kSlots> m_slots;
    std::atomic<std::size_t> m_used{0};
};

} // namespace qelm::rpc
