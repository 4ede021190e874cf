/*
 * Holds one shared database connection. connectionLocked opens it again when it is missing, with
 * m_mutex released during the attempt and m_connecting set so that other calls fail at once.
 * loseLocked drops the connection, counts the failure and throws. available() checks health
 * without waiting behind a busy call.
 */
#include "server/pgstore/PgSession.h"

#include "server/pgstore/PgStoreLogging.h"

#include <optional>

namespace qelm {

PgSession::PgSession(QString url, const Clock& clock,
                     std::function<void(pg::PgConnection&)> prepare)
    : m_url(std::move(url))
    , m_clock(clock)
    , m_prepare(std::move(prepare)) {
}

bool PgSession::available() {
    // While a call holds the mutex, health comes from the atomics alone: a connection is open and
    // that call started less than kBusyUnhealthyMs ago.
    if (std::unique_lock busy(m_mutex, std::try_to_lock); !busy.owns_lock())
        return m_open.load() && nowMs() - m_busySinceMs.load() < kBusyUnhealthyMs;
    try {
        return run([](pg::PgConnection& c) {
            c.exec("SELECT 1");
            return true;
        });
    } catch (const std::exception& e) {
        qCDebug(lcPgStore) << "not available:" << reasonOf(e);
        return false;
    }
}

pg::PgConnection& PgSession::connectionLocked(std::unique_lock<std::mutex>& lock) {
    if (m_connection && m_connection->isOpen())
        return *m_connection;
    // A closed connection is dropped here so that available() reads m_open as false.
    m_connection.reset();
    m_open = false;
    // Throws at once, without waiting, if another thread is connecting or the backoff has not
    // elapsed.
    if (m_connecting || !m_backoff.mayTry(nowMs()))
        throwUnavailable();
    m_connecting = true;
    lock.unlock();
    std::unique_ptr<pg::PgConnection> connection;
    std::optional<QString> failure;
    try {
        connection = pg::PgConnection::open(m_url);
        if (m_prepare)
            m_prepare(*connection);
    } catch (const std::exception& e) {
        failure = reasonOf(e);
    }
    // The lock is taken back before shared state changes; on failure loseLocked throws and leaves
    // no connection.
    lock.lock();
    m_connecting = false;
    if (failure)
        loseLocked(*failure);
    m_connection = std::move(connection);
    m_open = true;
    if (m_backoff.failures() > 0)
        qCInfo(lcPgStore) << "database connection back after" << m_backoff.failures()
                          << "failed attempts:" << m_connection->serverName();
    else
        qCInfo(lcPgStore) << "connected to the database at" << m_connection->serverName();
    m_backoff.succeeded();
    m_lastError.clear();
    return *m_connection;
}

void PgSession::loseLocked(const QString& reason) {
    m_connection.reset();
    m_open = false;
    m_backoff.failed(nowMs());
    m_lastError = reason;
    qCWarning(lcPgStore) << "database unavailable:" << reason << "; next attempt in"
                         << ReconnectBackoff::delayMs(m_backoff.failures()) << "ms";
    throwUnavailable();
}

void PgSession::throwUnavailable() const {
    if (m_connecting)
        throw StoreUnavailable(
            QStringLiteral("the message database is being connected to; try again shortly"));
    // A retry due in 1500 ms reads "2 s"; a retry time already past reads "0 s".
    const qint64 waitMs = std::max<qint64>(0, m_backoff.retryAtMs() - nowMs());
    throw StoreUnavailable(
        QStringLiteral("the message database is unavailable (%1); next attempt in %2 s")
            .arg(m_lastError)
            .arg((waitMs + 999) / 1000));
}

} // namespace qelm
