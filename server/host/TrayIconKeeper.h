#pragma once

#include <QObject>
#include <QSystemTrayIcon>
#include <QTimer>
#include <functional>

namespace qelm {

// Puts an icon into the desktop's notification area without ever waiting for it: when the
// desktop has no tray yet, the icon is tried again every 5000 ms in the background until one
// exists, while the program goes on. (A tray that is restarted later takes the icon back by
// Qt's own means.)
class TrayIconKeeper final : public QObject {
    Q_OBJECT
public:
    static constexpr int kRetryIntervalMs = 5000;
    using Availability = std::function<bool()>;

    // `icon` outlives the keeper. `available` tells whether a tray exists now; Qt's answer
    // when empty.
    explicit TrayIconKeeper(QSystemTrayIcon& icon, Availability available = {},
                            QObject* parent = nullptr);

    // CreateTaskBarIcon: shows the icon when a tray exists, else starts the retries. True when
    // the icon is in the tray now.
    bool add();
    // DeleteTaskBarIcon: hides the icon and ends the retries.
    void remove();

    bool added() const { return m_added; }
    const QTimer& retryTimer() const { return m_retry; }

private:
    QSystemTrayIcon& m_icon;
    Availability m_available;
    QTimer m_retry;
    bool m_added = false;
};

} // namespace qelm
