#pragma once

#include "platform/datetime/DateTime.h"
#include "platform/pg/PgConnection.h"
#include "server/pgstore/ReconnectBackoff.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

namespace qelm {

// A database connection that is opened when first needed and opened again after it was
// lost, no sooner than its ReconnectBackoff allows (by the injected clock). While there is
// none, every call throws StoreUnavailable at once with the reason, so that callers answer
// 503 instead of waiting; a call never crashes the server and never half-writes (each one is
// a transaction of its own).
//
// Thread-safe: calls take turns on the one connection (m_mutex is held for the whole call).
// A connection attempt (up to the connect timeout) runs without the lock, on the thread of
// the call that found the connection missing; the calls meanwhile throw StoreUnavailable at
// once instead of waiting for it.
class PgSession {
public:
    // `prepare` runs on every new connection before it serves (schema upgrade, identity),
    // while no call holds a connection; when it throws, the connection is dropped and counts
    // as a failed attempt.
    PgSession(QString url, const Clock& clock, std::function<void(pg::PgConnection&)> prepare);
    PgSession(const PgSession&) = delete;
    PgSession& operator=(const PgSession&) = delete;

    // Runs `work` on the connection and returns what it returns. Throws StoreUnavailable when
    // there is no connection or it was lost meanwhile, PgError when the database refused a
    // statement (the connection stays), and whatever `work` throws.
    template <typename Work> auto run(Work&& work) {
        std::unique_lock lock(m_mutex);
        pg::PgConnection& connection = connectionLocked(lock);
        m_busySinceMs.store(nowMs(), std::memory_order_relaxed);
        try {
            return work(connection);
        } catch (const pg::PgError& e) {
            if (e.lost())
                loseLocked(e.message());
            throw;
        }
    }

    // Whether the database answers now (connecting when the backoff allows). For a health
    // check; never throws, and never waits behind the calls: while one of them uses the
    // connection, the database answers unless that call has waited for it kBusyUnhealthyMs
    // or longer (a load balancer must not take out a server for being busy, nor keep one
    // whose database hangs).
    bool available();
    static constexpr qint64 kBusyUnhealthyMs = 5000;

private:
    // Under `lock` (of m_mutex): the open connection, or StoreUnavailable. Releases the lock
    // while it connects.
    pg::PgConnection& connectionLocked(std::unique_lock<std::mutex>& lock);
    // Under m_mutex: drops the connection, counts the failure, throws StoreUnavailable.
    [[noreturn]] void loseLocked(const QString& reason);
    [[noreturn]] void throwUnavailable() const;
    qint64 nowMs() const { return m_clock.now().toMSecsSinceEpoch(); }

    const QString m_url;
    const Clock& m_clock;
    const std::function<void(pg::PgConnection&)> m_prepare;

    std::mutex m_mutex;
    std::unique_ptr<pg::PgConnection> m_connection;
    // Read without the lock by available(): whether there is a connection, and when the call
    // holding it started.
    std::atomic<bool> m_open = false;
    std::atomic<qint64> m_busySinceMs = 0;
    ReconnectBackoff m_backoff;
    bool m_connecting = false; // a call is connecting, without the lock
    QString m_lastError;
};

} // namespace qelm
