#pragma once

#include <QtGlobal>

namespace qelm {

// When to try a lost database connection again: at once after the first failure (a failover
// usually has a new primary ready), then after 1, 2, 4, 8 and 16 s, then every 30 s. Times
// are a clock's milliseconds, so that tests drive it by hand. Not thread-safe.
class ReconnectBackoff {
public:
    // The wait after `failures` failures in a row (0 for none or one).
    static qint64 delayMs(int failures);

    void failed(qint64 nowMs);
    void succeeded();
    bool mayTry(qint64 nowMs) const { return nowMs >= m_retryAtMs; }
    qint64 retryAtMs() const { return m_retryAtMs; }
    int failures() const { return m_failures; }

private:
    int m_failures = 0;
    qint64 m_retryAtMs = 0;
};

} // namespace qelm
