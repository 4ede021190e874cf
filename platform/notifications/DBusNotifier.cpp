#include "platform/notifications/DBusNotifier.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QLoggingCategory>

namespace qelm {
namespace {

Q_LOGGING_CATEGORY(lcNotifications, "qelm.notifications")

// The "image-data" hint: raw RGBA pixels with their width, height, row stride and channels.
struct ImageData {
    qint32 width = 0;
    qint32 height = 0;
    qint32 rowStride = 0;
    bool hasAlpha = true;
    qint32 bitsPerSample = 8;
    qint32 channels = 4;
    QByteArray pixels;
};

QDBusArgument& operator<<(QDBusArgument& out, const ImageData& image) {
    out.beginStructure();
    out << image.width << image.height << image.rowStride << image.hasAlpha << image.bitsPerSample
        << image.channels << image.pixels;
    out.endStructure();
    return out;
}

const QDBusArgument& operator>>(const QDBusArgument& in, ImageData& image) {
    in.beginStructure();
    in >> image.width >> image.height >> image.rowStride >> image.hasAlpha >> image.bitsPerSample >>
        image.channels >> image.pixels;
    in.endStructure();
    return in;
}

ImageData imageData(const QImage& source) {
    const QImage rgba = source.convertToFormat(QImage::Format_RGBA8888);
    ImageData image;
    image.width = rgba.width();
    image.height = rgba.height();
    image.rowStride = static_cast<qint32>(rgba.bytesPerLine());
    image.pixels = QByteArray(reinterpret_cast<const char*>(rgba.constBits()),
                              static_cast<qsizetype>(rgba.sizeInBytes()));
    return image;
}

QString bodyText(QString text, bool markup) {
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    // A service that reads markup would take "<" and "&" of a message as tags and entities.
    return markup ? text.toHtmlEscaped() : text;
}

} // namespace
} // namespace qelm

Q_DECLARE_METATYPE(qelm::ImageData)

namespace qelm {

const QString DBusNotifier::kService = QStringLiteral("org.freedesktop.Notifications");
const QString DBusNotifier::kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString DBusNotifier::kInterface = QStringLiteral("org.freedesktop.Notifications");

DBusNotifier::DBusNotifier(QString appName, QString desktopEntry, const QDBusConnection& bus,
                           QObject* parent)
    : DesktopNotifier(parent)
    , m_appName(std::move(appName))
    , m_desktopEntry(std::move(desktopEntry))
    , m_bus(bus)
    , m_watcher(new QDBusServiceWatcher(kService, m_bus, QDBusServiceWatcher::WatchForOwnerChange,
                                        this)) {
    qDBusRegisterMetaType<ImageData>();
    connect(m_watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString&, const QString&, const QString& newOwner) {
                serviceOwnerChanged(newOwner);
            });
    m_bus.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                  SLOT(onActionInvoked(uint, QString)));
    m_bus.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                  SLOT(onClosed(uint, uint)));
}

DBusNotifier::~DBusNotifier() = default;

bool DBusNotifier::available() {
    if (m_available)
        return *m_available;
    if (!m_bus.isConnected()) {
        qCInfo(lcNotifications) << "no session bus:" << m_bus.lastError().message();
        return *(m_available = false);
    }
    // Asking starts a service that the bus activates on demand.
    QDBusMessage ask = QDBusMessage::createMethodCall(kService, kPath, kInterface,
                                                      QStringLiteral("GetCapabilities"));
    const QDBusMessage reply = m_bus.call(ask, QDBus::Block, kProbeTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        qCInfo(lcNotifications) << "no notification service:" << reply.errorMessage();
        return *(m_available = false);
    }
    m_capabilities = reply.arguments().constFirst().toStringList();
    return *(m_available = true);
}

quint64 DBusNotifier::notify(const DesktopNotification& notification) {
    const quint64 handle = m_nextHandle++;
    QStringList actions;
    for (const DesktopNotification::Action& action : notification.actions)
        actions << action.key << action.label;
    QVariantMap hints;
    hints.insert(QStringLiteral("urgency"),
                 QVariant::fromValue(static_cast<uchar>(notification.urgency)));
    if (!m_desktopEntry.isEmpty())
        hints.insert(QStringLiteral("desktop-entry"), m_desktopEntry);
    if (!notification.image.isNull())
        hints.insert(QStringLiteral("image-data"),
                     QVariant::fromValue(imageData(notification.image)));

    QDBusMessage call =
        QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    call << m_appName << uint{0} << QString() << notification.summary
         << bodyText(notification.body, m_capabilities.contains(QStringLiteral("body-markup")))
         << actions << hints << qint32{notification.expireTimeoutMs};
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    ++m_answersDue;
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, handle](QDBusPendingCallWatcher* w) { notified(w, handle); });
    return handle;
}

void DBusNotifier::notified(QDBusPendingCallWatcher* watcher, quint64 handle) {
    watcher->deleteLater();
    if (m_answersDue > 0)
        --m_answersDue;
    const QDBusPendingReply<uint> reply = *watcher;
    if (reply.isError()) {
        qCWarning(lcNotifications).noquote()
            << "a notification was not taken:" << reply.error().message();
        Q_EMIT failed(handle, reply.error().message());
        return;
    }
    const uint id = reply.value();
    m_ids.insert(handle, id);
    // What the service said of this notification before its answer arrived, in order.
    QList<EarlySignal> early;
    for (auto it = m_early.begin(); it != m_early.end();) {
        if (it->id == id) {
            early.append(*it);
            it = m_early.erase(it);
        } else {
            ++it;
        }
    }
    if (m_answersDue == 0)
        m_early.clear(); // the rest named other programs' notifications
    for (const EarlySignal& signal : early) {
        if (signal.actionKey)
            onActionInvoked(signal.id, *signal.actionKey);
        else
            onClosed(signal.id, signal.reason);
    }
    if (m_ids.contains(handle) && m_closeOnceKnown.removeOne(handle))
        close(handle);
}

void DBusNotifier::close(quint64 handle) {
    const auto id = m_ids.constFind(handle);
    if (id == m_ids.cend()) {
        if (handle < m_nextHandle && !m_closeOnceKnown.contains(handle))
            m_closeOnceKnown.append(handle);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface,
                                                       QStringLiteral("CloseNotification"));
    call << *id;
    m_bus.asyncCall(call);
}

std::optional<quint64> DBusNotifier::handleOf(uint id) const {
    for (auto it = m_ids.cbegin(); it != m_ids.cend(); ++it)
        if (it.value() == id)
            return it.key();
    return std::nullopt;
}

void DBusNotifier::onActionInvoked(uint id, const QString& key) {
    if (const auto handle = handleOf(id))
        Q_EMIT actionInvoked(*handle, key);
    else if (m_answersDue > 0 && m_early.size() < kMaxEarlySignals)
        m_early.append({id, key});
}

void DBusNotifier::onClosed(uint id, uint reason) {
    const auto handle = handleOf(id);
    if (!handle) {
        // Ours whose answer is still on its way, or another program's notification.
        if (m_answersDue > 0 && m_early.size() < kMaxEarlySignals)
            m_early.append({id, std::nullopt, reason});
        return;
    }
    m_ids.remove(*handle);
    const auto why =
        reason >= 1 && reason <= 4 ? static_cast<CloseReason>(reason) : CloseReason::Undefined;
    Q_EMIT closed(*handle, why);
}

void DBusNotifier::serviceOwnerChanged(const QString& newOwner) {
    if (newOwner.isEmpty()) {
        // Its notifications went with it; those it has not answered for fail.
        const QList<quint64> gone = m_ids.keys();
        m_ids.clear();
        m_closeOnceKnown.clear();
        m_early.clear();
        m_available = false;
        for (const quint64 handle : gone)
            Q_EMIT closed(handle, CloseReason::Undefined);
        Q_EMIT serviceLost();
    } else {
        m_available.reset(); // asked again: the capabilities may differ
        Q_EMIT serviceReturned();
    }
}

} // namespace qelm
