#pragma once

#include "platform/datetime/DateTime.h"
#include "platform/pg/PgConnection.h"
#include "server/pgstore/ReconnectBackoff.h"

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>
#include <memory>

namespace qelm {

// Listens on pgschema::kArrivalChannel on a connection of its own and emits woken() when any
// connection (this server's or another's) notified it: a record was posted or deleted.
// Notifications that arrive together give one woken().
//
// A lost connection is opened again when its ReconnectBackoff allows (by the injected
// clock), checked every second by its timer or by retry(); since notifications sent
// meanwhile are lost, woken() follows every reconnection. Lives on the thread of its event
// loop (a QSocketNotifier on the connection's socket), whose calls it holds while it
// connects (up to the connect timeout): a server gives it a thread of its own
// (moveToThread takes its timer along).
class PgWaker : public QObject {
    Q_OBJECT
public:
    PgWaker(QString url, const Clock& clock, QObject* parent = nullptr);
    ~PgWaker() override;

    // Connects and listens when it does not and the backoff allows.
    void retry();
    bool listening() const { return m_connection != nullptr; }

Q_SIGNALS:
    void woken();

private:
    void readNotifications();
    void drop(const QString& reason);
    qint64 nowMs() const { return m_clock.now().toMSecsSinceEpoch(); }

    const QString m_url;
    const Clock& m_clock;
    ReconnectBackoff m_backoff;
    bool m_listenedBefore = false;
    // The notifier goes before the connection that owns its socket.
    std::unique_ptr<pg::PgConnection> m_connection;
    std::unique_ptr<QSocketNotifier> m_notifier;
    QTimer m_retryTimer{this};
};

} // namespace qelm
