#pragma once

#include "platform/notifications/DesktopNotifier.h"

#include <QDBusConnection>
#include <QHash>
#include <QStringList>
#include <optional>

class QDBusServiceWatcher;
class QDBusPendingCallWatcher;

namespace qelm {

// Notifications through org.freedesktop.Notifications on a D-Bus connection (the session
// bus unless told otherwise). Calls go out asynchronously; only available() waits for an
// answer (at most kProbeTimeoutMs), and only until the service has answered once.
class DBusNotifier final : public DesktopNotifier {
    Q_OBJECT
public:
    static constexpr int kProbeTimeoutMs = 2000;
    static const QString kService;
    static const QString kPath;
    static const QString kInterface;

    // `appName` and `desktopEntry` (the desktop file's name without ".desktop") name the
    // sender in every notification.
    DBusNotifier(QString appName, QString desktopEntry,
                 const QDBusConnection& bus = QDBusConnection::sessionBus(),
                 QObject* parent = nullptr);
    ~DBusNotifier() override;

    bool available() override;
    quint64 notify(const DesktopNotification& notification) override;
    void close(quint64 handle) override;

    // The service's capabilities, once it has answered.
    const QStringList& capabilities() const { return m_capabilities; }

private Q_SLOTS:
    void onActionInvoked(uint id, const QString& key);
    void onClosed(uint id, uint reason);

private:
    void notified(QDBusPendingCallWatcher* watcher, quint64 handle);
    void serviceOwnerChanged(const QString& newOwner);
    std::optional<quint64> handleOf(uint id) const;

    QString m_appName;
    QString m_desktopEntry;
    QDBusConnection m_bus;
    QDBusServiceWatcher* m_watcher;
    std::optional<bool> m_available; // nullopt: not asked yet
    QStringList m_capabilities;
    quint64 m_nextHandle = 1;
    QHash<quint64, uint> m_ids;      // handle -> the service's id, once it answered
    QList<quint64> m_closeOnceKnown; // closed before the service answered
    // A signal of the service can overtake its answer to Notify: while answers are due, signals
    // naming an id not known yet are kept (a few) and handed on once an answer names that id.
    struct EarlySignal {
        uint id;
        std::optional<QString> actionKey; // ActionInvoked, else NotificationClosed
        uint reason = 0;
    };
    static constexpr qsizetype kMaxEarlySignals = 64;
    int m_answersDue = 0;
    QList<EarlySignal> m_early;
};

} // namespace qelm
