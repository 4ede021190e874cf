#pragma once

#include "platform/datetime/DateTime.h"
#include "platform/pg/PgConnection.h"
#include "server/pgstore/ReconnectBackoff.h"

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>
#include <atomic>
#include <memory>
#include <thread>

namespace qelm {

// Listens on pgschema::kArrivalChannel on a connection of its own and emits woken() when any
// connection (this server's or another's) notified it: a record was posted or deleted.
// Notifications that arrive together give one woken().
//
// A lost connection is opened again when its ReconnectBackoff allows (by the injected
// clock), checked every second by its timer or by retry(); since notifications sent
// meanwhile are lost, woken() follows every start of listening, the first included (calls
// may be held before it). The connection attempt (up to the
// connect timeout) runs on a thread of its own, so the event loop never waits for it.
// Lives on the thread of its event loop (a QSocketNotifier on the connection's socket); its
// destruction waits for an attempt under way.
class PgWaker : public QObject {
    Q_OBJECT
public:
    PgWaker(QString url, const Clock& clock, QObject* parent = nullptr);
    ~PgWaker() override;

    // Starts connecting and listening when it neither listens nor connects and the backoff
    // allows; listening() turns true when that is done.
    void retry();
    bool listening() const { return listenEpoch() % 2 == 1; }
    // Counts the starts and ends of listening (odd while listening), for any thread: what a
    // caller learnt of the database while the epoch stayed the same and odd cannot have
    // missed a notification.
    quint64 listenEpoch() const { return m_listenEpoch.load(std::memory_order_acquire); }
    bool connecting() const { return m_attempt.joinable(); }

Q_SIGNALS:
    void woken();

private:
    // Back on the waker's thread: the attempt's connection, or why there is none.
    void attemptDone(std::shared_ptr<pg::PgConnection> connection, const QString& failure);
    void readNotifications();
    void drop(const QString& reason);
    qint64 nowMs() const { return m_clock.now().toMSecsSinceEpoch(); }

    const QString m_url;
    const Clock& m_clock;
    ReconnectBackoff m_backoff;
    // The notifier goes before the connection that owns its socket.
    std::shared_ptr<pg::PgConnection> m_connection;
    std::atomic<quint64> m_listenEpoch{0};
    std::unique_ptr<QSocketNotifier> m_notifier;
    QTimer m_retryTimer{this};
    std::thread m_attempt;
};

} // namespace qelm
