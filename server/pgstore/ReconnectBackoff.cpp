#include "server/pgstore/ReconnectBackoff.h"

#include <algorithm>

namespace qelm {

qint64 ReconnectBackoff::delayMs(int failures) {
    constexpr qint64 kLongestMs = 30'000;
    if (failures <= 1)
        return 0;
    // 1 s after the second failure, doubling; the shift is bounded long before it overflows.
    return std::min(kLongestMs, qint64(1000) << std::min(failures - 2, 15));
}

void ReconnectBackoff::failed(qint64 nowMs) {
    ++m_failures;
    m_retryAtMs = nowMs + delayMs(m_failures);
}

void ReconnectBackoff::succeeded() {
    m_failures = 0;
    m_retryAtMs = 0;
}

} // namespace qelm
