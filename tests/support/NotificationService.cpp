/*
 * Provides a test D-Bus notification server and a private bus to run it on. PrivateSessionBus
 * starts its own dbus-daemon from a generated configuration and reads the address the daemon
 * prints. NotificationService connects to a bus by address, exports a NotificationsObject that
 * lives on a worker thread, and claims the freedesktop notification name. The object's slots
 * forward each call to the service. The service stores notifications and close requests under a
 * mutex, so the test thread can read them while calls arrive.
 */
#include "tests/support/NotificationService.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QMetaObject>
#include <QVariantMap>
#include <atomic>

namespace qelm::test {
namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");

// Gives each service a distinct connection name, because connectToBus with a name already in use
// returns that existing connection instead of opening a new one.
std::atomic<int> connectionCount{0};

// Returns an empty size when the hint is absent or is not a D-Bus argument. Otherwise it returns
// the first two fields, width and height, of the image-data structure.
QSize imageSizeOf(const QVariant& hint) {
    if (!hint.canConvert<QDBusArgument>())
        return {};
    const QDBusArgument argument = hint.value<QDBusArgument>();
    qint32 width = 0, height = 0, rowStride = 0, bitsPerSample = 0, channels = 0;
    bool hasAlpha = false;
    QByteArray pixels;
    // Read whole: the structure is let go of by its end.
    argument.beginStructure();
    argument >> width >> height >> rowStride >> hasAlpha >> bitsPerSample >> channels >> pixels;
    argument.endStructure();
    return {width, height};
}

} // namespace

// The object on the bus.
class NotificationsObject : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    explicit NotificationsObject(NotificationService& service)
        : m_service(service) {}

public Q_SLOTS:
    // Urgency becomes -1 when the hint is absent. The record is stored to get a fresh id, and the
    // caller's replacement id is not used. When closeOnArrival was set, NotificationClosed is sent
    // before this reply returns, so the caller sees the signal first.
    uint Notify(const QString& appName, uint /*replacesId*/, const QString& /*appIcon*/,
                const QString& summary, const QString& body, const QStringList& actions,
                const QVariantMap& hints, int expireTimeout) {
        NotificationService::Notification n;
        n.appName = appName;
        n.summary = summary;
        n.body = body;
        n.actions = actions;
        n.urgency = hints.contains(QStringLiteral("urgency"))
                        ? hints.value(QStringLiteral("urgency")).toInt()
                        : -1;
        n.desktopEntry = hints.value(QStringLiteral("desktop-entry")).toString();
        n.imageSize = imageSizeOf(hints.value(QStringLiteral("image-data")));
        n.expireTimeout = expireTimeout;
        const uint id = m_service.recordNotify(n);
        if (const std::optional<uint> reason = m_service.closingOnArrival())
            m_service.close(id, *reason);
        return id;
    }
    // Records the id and answers with NotificationClosed reason 3, which the notification
    // specification defines as closed by a CloseNotification call.
    void CloseNotification(uint id) { m_service.recordClose(id); }
    QStringList GetCapabilities() { return m_service.capabilities(); }
    // The three reference parameters become extra output values of the D-Bus reply, next to the
    // returned name.
    QString GetServerInformation(QString& vendor, QString& version, QString& specVersion) {
        vendor = QStringLiteral("qelm tests");
        version = QStringLiteral("1");
        specVersion = QStringLiteral("1.2");
        return QStringLiteral("test notifications");
    }

private:
    NotificationService& m_service;
};

PrivateSessionBus::PrivateSessionBus() {
    // The session bus's rules without its service folders.
    const QString config = m_folder.path(QStringLiteral("session.conf"));
    // The daemon listens on a socket in the temporary folder, and its default policy lets any
    // connection own any name and send anywhere.
    writeBytes(
        config,
        "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
        " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
        "<busconfig>\n"
        "  <type>session</type>\n"
        "  <listen>unix:tmpdir=" +
            m_folder.dir().path().toUtf8() +
            "</listen>\n"
            "  <auth>EXTERNAL</auth>\n"
            "  <policy context=\"default\">\n"
            "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
            "    <allow eavesdrop=\"true\"/>\n"
            "    <allow own=\"*\"/>\n"
            "  </policy>\n"
            "</busconfig>\n");
    m_daemon.setProgram(QStringLiteral("dbus-daemon"));
    // --print-address=1 writes the bus address to standard output, where it is read below.
    // --nofork keeps the daemon as this QProcess's child, so terminating it ends the bus.
    m_daemon.setArguments({QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                           QStringLiteral("--nopidfile"), QStringLiteral("--print-address=1")});
    m_daemon.setProcessChannelMode(QProcess::SeparateChannels);
    m_daemon.start();
    // If the daemon never starts, the address stays empty.
    if (!m_daemon.waitForStarted(5000))
        return;
    // The daemon prints its address once it listens.
    while (!m_daemon.canReadLine() && m_daemon.waitForReadyRead(5000)) {
    }
    m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
}

PrivateSessionBus::~PrivateSessionBus() {
    if (m_daemon.state() != QProcess::NotRunning) {
        m_daemon.terminate();
        if (!m_daemon.waitForFinished(5000)) {
            m_daemon.kill();
            m_daemon.waitForFinished(5000);
        }
    }
}

QDBusConnection PrivateSessionBus::connect(const QString& name) const {
    return QDBusConnection::connectToBus(m_address, name);
}

// The thread is started before the object is moved to it, and the object is registered after the
// move. D-Bus calls to its slots then run on that thread, not on the test's thread.
NotificationService::NotificationService(const QString& busAddress, QStringList capabilities)
    : m_bus(QDBusConnection::connectToBus(
          busAddress, QStringLiteral("qelm-test-notifications-%1").arg(++connectionCount)))
    , m_capabilities(std::move(capabilities)) {
    m_thread.setObjectName(QStringLiteral("notifications"));
    m_thread.start();
    m_object = std::make_unique<NotificationsObject>(*this);
    m_object->moveToThread(&m_thread);
    m_bus.registerObject(kPath, m_object.get(), QDBusConnection::ExportAllSlots);
    // registerService fails when another connection already owns the name; registered() reports
    // the result.
    m_registered = m_bus.registerService(kService);
}

NotificationService::~NotificationService() {
    // The name and the object are given up before the thread stops. The object is deleted only
    // after the thread has finished, and the named connection is released last.
    m_bus.unregisterService(kService);
    m_bus.unregisterObject(kPath);
    m_thread.quit();
    m_thread.wait();
    m_object.reset();
    QDBusConnection::disconnectFromBus(m_bus.name());
}

uint NotificationService::recordNotify(Notification n) {
    const std::lock_guard lock(m_mutex);
    n.id = m_nextId++;
    m_notifications.append(n);
    return n.id;
}

void NotificationService::closeOnArrival(uint reason) {
    const std::lock_guard lock(m_mutex);
    m_closeOnArrival = reason;
}

std::optional<uint> NotificationService::closingOnArrival() const {
    const std::lock_guard lock(m_mutex);
    return m_closeOnArrival;
}

void NotificationService::recordClose(uint id) {
    {
        const std::lock_guard lock(m_mutex);
        m_closed.append(id);
    }
    close(id, 3);
}

QList<NotificationService::Notification> NotificationService::notifications() const {
    const std::lock_guard lock(m_mutex);
    return m_notifications;
}

QList<uint> NotificationService::closedByCaller() const {
    const std::lock_guard lock(m_mutex);
    return m_closed;
}

void NotificationService::invokeAction(uint id, const QString& key) {
    QDBusMessage signal =
        QDBusMessage::createSignal(kPath, kInterface, QStringLiteral("ActionInvoked"));
    signal << id << key;
    m_bus.send(signal);
}

void NotificationService::close(uint id, uint reason) {
    QDBusMessage signal =
        QDBusMessage::createSignal(kPath, kInterface, QStringLiteral("NotificationClosed"));
    signal << id << reason;
    m_bus.send(signal);
}

void NotificationService::leave() {
    m_registered = !m_bus.unregisterService(kService);
}

bool NotificationService::comeBack() {
    return m_registered = m_bus.registerService(kService);
}

} // namespace qelm::test

#include "NotificationService.moc"
