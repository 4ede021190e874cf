#pragma once

#include <QString>
#include <chrono>
#include <mutex>
#include <optional>

namespace qelm {

// Lets a warning that may repeat on every call (a log file that cannot be written, hit by
// every poll) through the first time, then at most once per interval, with the number held
// back meanwhile, so that a lasting fault cannot flood stderr or the journal. The caller
// passes the time, so tests drive it by hand. Safe for any thread.
class WarningThrottle {
public:
    using Time = std::chrono::steady_clock::time_point;

    explicit WarningThrottle(std::chrono::milliseconds interval = std::chrono::minutes(1));

    // Whether to warn now: the number of warnings held back since the last one let through,
    // or nullopt to stay silent (that one is counted).
    std::optional<unsigned> pass(Time now = std::chrono::steady_clock::now());

private:
    const std::chrono::milliseconds m_interval;
    std::mutex m_mutex;
    std::optional<Time> m_last;
    unsigned m_held = 0;
};

// What a warning let through adds about those held back before it: "" when there were none.
QString heldBackNote(unsigned held);

} // namespace qelm
