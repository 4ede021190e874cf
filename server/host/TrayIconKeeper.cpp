/*
 * Shows the tray icon when a tray exists, otherwise lets a timer call add() again until one does;
 * a success or remove() stops the timer.
 */
#include "server/host/TrayIconKeeper.h"

#include "server/core/ServerLogging.h"

namespace qelm {

TrayIconKeeper::TrayIconKeeper(QSystemTrayIcon& icon, Availability available, QObject* parent)
    : QObject(parent)
    , m_icon(icon)
    , m_available(available ? std::move(available) : &QSystemTrayIcon::isSystemTrayAvailable) {
    m_retry.setInterval(kRetryIntervalMs);
    connect(&m_retry, &QTimer::timeout, this, &TrayIconKeeper::add);
}

bool TrayIconKeeper::add() {
    if (!m_available()) {
        // The warning is logged once when the retries begin, not on every timer tick.
        if (!m_retry.isActive()) {
            qCWarning(lcServer, "no system tray yet: the icon is added once one appears");
            m_retry.start();
        }
        return false;
    }
    m_retry.stop();
    m_icon.show();
    m_added = true;
    return true;
}

void TrayIconKeeper::remove() {
    m_retry.stop();
    m_icon.hide();
    m_added = false;
}

} // namespace qelm
