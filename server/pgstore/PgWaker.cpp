#include "server/pgstore/PgWaker.h"

#include "server/pgstore/PgSchema.h"
#include "server/pgstore/PgStoreLogging.h"

namespace qelm {

PgWaker::PgWaker(QString url, const Clock& clock, QObject* parent)
    : QObject(parent)
    , m_url(std::move(url))
    , m_clock(clock) {
    m_retryTimer.setInterval(1000);
    connect(&m_retryTimer, &QTimer::timeout, this, &PgWaker::retry);
    m_retryTimer.start();
    retry();
}

PgWaker::~PgWaker() {
    // Its answer, posted to this object, is dropped with the object.
    if (m_attempt.joinable())
        m_attempt.join();
    m_notifier.reset();
}

void PgWaker::retry() {
    if (m_connection || m_attempt.joinable() || !m_backoff.mayTry(nowMs()))
        return;
    m_attempt = std::thread([this, url = m_url] {
        std::shared_ptr<pg::PgConnection> connection;
        QString failure;
        try {
            connection = pg::PgConnection::open(url);
            connection->exec(QByteArray("LISTEN ").append(pgschema::kArrivalChannel).constData());
        } catch (const std::exception& e) {
            connection.reset();
            failure = reasonOf(e);
        }
        QMetaObject::invokeMethod(
            this, [this, connection, failure] { attemptDone(connection, failure); },
            Qt::QueuedConnection);
    });
}

void PgWaker::attemptDone(std::shared_ptr<pg::PgConnection> connection, const QString& failure) {
    m_attempt.join();
    if (!connection) {
        m_backoff.failed(nowMs());
        qCWarning(lcPgStore) << "cannot listen for other servers' posts:" << failure
                             << "; next attempt in"
                             << ReconnectBackoff::delayMs(m_backoff.failures()) << "ms";
        return;
    }
    m_backoff.succeeded();
    m_connection = std::move(connection);
    m_listenEpoch.fetch_add(1, std::memory_order_acq_rel);
    m_notifier = std::make_unique<QSocketNotifier>(m_connection->socket(), QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &PgWaker::readNotifications);
    qCInfo(lcPgStore) << "listening for posts at" << m_connection->serverName();
    // Posts made before it listened were not heard: on the first connection (the server's
    // first calls may be held already) as after a reconnection.
    Q_EMIT woken();
}

void PgWaker::readNotifications() {
    if (!m_connection->consumeInput()) {
        drop(QStringLiteral("the connection was lost"));
        return;
    }
    if (!m_connection->takeNotifications().isEmpty())
        Q_EMIT woken();
}

void PgWaker::drop(const QString& reason) {
    m_notifier.reset();
    m_connection.reset();
    m_listenEpoch.fetch_add(1, std::memory_order_acq_rel);
    m_backoff.failed(nowMs());
    qCWarning(lcPgStore) << "not listening for posts:" << reason << "; next attempt in"
                         << ReconnectBackoff::delayMs(m_backoff.failures()) << "ms";
    retry();
}

} // namespace qelm
