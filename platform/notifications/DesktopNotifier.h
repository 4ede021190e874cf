#pragma once

#include <QImage>
#include <QList>
#include <QObject>
#include <QString>

namespace qelm {

// One notification for the desktop's notification service.
struct DesktopNotification {
    enum class Urgency : uchar { Low = 0, Normal = 1, Critical = 2 };
    struct Action {
        QString key;
        QString label;
    };

    QString summary;
    QString body; // plain text; the notifier escapes it where the service reads markup
    QImage image;
    Urgency urgency = Urgency::Normal;
    int expireTimeoutMs = -1; // -1: the service decides
    QList<Action> actions;
};

// The desktop's notification service. Each notification is named by a handle of this
// object's own (1, 2, ...), valid at once, before the service has answered; the signals
// name only the notifications given here.
class DesktopNotifier : public QObject {
    Q_OBJECT
public:
    // Why a notification went away.
    enum class CloseReason { Expired = 1, Dismissed = 2, ClosedByCaller = 3, Undefined = 4 };

    using QObject::QObject;

    // Whether the service can be reached now (may ask it, briefly).
    virtual bool available() = 0;
    // Gives a notification; failed() follows when the service does not take it.
    virtual quint64 notify(const DesktopNotification& notification) = 0;
    // Takes a notification back (closed() follows with ClosedByCaller).
    virtual void close(quint64 handle) = 0;

Q_SIGNALS:
    // The user chose one of the notification's actions.
    void actionInvoked(quint64 handle, const QString& key);
    void closed(quint64 handle, qelm::DesktopNotifier::CloseReason reason);
    // The service did not take the notification (it is gone, or answered with an error).
    void failed(quint64 handle, const QString& reason);
    // The service left the bus (its notifications were closed(Undefined) first);
    // serviceReturned() when one is there again.
    void serviceLost();
    void serviceReturned();
};

} // namespace qelm
