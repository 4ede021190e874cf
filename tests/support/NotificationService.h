#pragma once

#include "tests/support/TestFiles.h"

#include <QDBusConnection>
#include <QList>
#include <QProcess>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QThread>
#include <memory>
#include <mutex>
#include <optional>

namespace qelm::test {

// A session bus of the test's own: a dbus-daemon that ends with this object. It starts no
// service of the machine's on demand, so only the test's own services answer on it.
class PrivateSessionBus {
public:
    PrivateSessionBus();
    ~PrivateSessionBus();
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

    // Empty when the daemon did not start.
    const QString& address() const { return m_address; }
    // A connection of this process to the bus, under a name of its own.
    QDBusConnection connect(const QString& name) const;

private:
    TempFolder m_folder;
    QProcess m_daemon;
    QString m_address;
};

// org.freedesktop.Notifications for tests, on a bus given by address: records every Notify
// and sends ActionInvoked and NotificationClosed when told. It answers on a thread of its
// own, so the test may block (waiting for another process, or in a call to it) meanwhile.
class NotificationService {
public:
    struct Notification {
        uint id = 0;
        QString appName;
        QString summary;
        QString body;
        QStringList actions; // key, label, key, label ...
        int urgency = -1;    // -1: no hint
        QString desktopEntry;
        QSize imageSize; // empty: no image-data hint
        int expireTimeout = 0;
    };

    // `capabilities` is what GetCapabilities answers.
    explicit NotificationService(const QString& busAddress,
                                 QStringList capabilities = {QStringLiteral("actions"),
                                                             QStringLiteral("body")});
    ~NotificationService();
    NotificationService(const NotificationService&) = delete;
    NotificationService& operator=(const NotificationService&) = delete;

    // Whether it holds the service name.
    bool registered() const { return m_registered; }

    QList<Notification> notifications() const;
    // The ids taken back by CloseNotification.
    QList<uint> closedByCaller() const;

    void invokeAction(uint id, const QString& key);
    void close(uint id, uint reason);
    // From now on every notification is closed for `reason` as it arrives: the signal goes
    // out before the answer to Notify, as a busy service's can.
    void closeOnArrival(uint reason);
    std::optional<uint> closingOnArrival() const;
    // Gives the service name up (the desktop's service goes away), or takes it again.
    void leave();
    bool comeBack();

    // Used by its bus object.
    uint recordNotify(Notification n);
    void recordClose(uint id);
    const QStringList& capabilities() const { return m_capabilities; }

private:
    QDBusConnection m_bus;
    QStringList m_capabilities;
    QThread m_thread;
    std::unique_ptr<QObject> m_object; // lives on m_thread
    bool m_registered = false;
    mutable std::mutex m_mutex;
    QList<Notification> m_notifications;
    QList<uint> m_closed;
    std::optional<uint> m_closeOnArrival;
    uint m_nextId = 1;
};

} // namespace qelm::test
