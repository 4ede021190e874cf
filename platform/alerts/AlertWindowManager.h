#pragma once

#include "platform/alerts/AlertQueueBadge.h"
#include "platform/alerts/AlertWindow.h"

#include <QElapsedTimer>
#include <QList>
#include <QMenu>
#include <QObject>
#include <QPixmap>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace qelm {

// The alert that stands for alerts folded out of a full queue, and its display time.
struct AlertFold {
    AlertMessage message;
    int displayTime = 0;
};

// Raises desktop alerts in the bottom-right corner of the primary screen's work area, stacked
// upwards, at most three at a time; further alerts wait and appear in the order raised as
// places free up. Each alert keeps the display time set here when it was raised.
//
// Nothing waits unseen behind long alerts: while alerts wait that have not been on screen
// yet, an alert that has counted down kYieldAfter of its display time since it came in
// steps aside (the one on screen longest first; not one that is pinned, under the mouse or
// has its menu open). It goes back into the queue with the time it has left, behind the
// alerts that have not been shown, and comes back when a place frees up. Stepping aside is
// not a sight of the user's: an alert that waits for its button keeps waiting for it. While
// alerts wait, a badge above the stack shows how many ("+N").
//
// The queue can be bounded (setQueueLimit): beyond the limit the oldest waiting alerts fold
// into one waiting summary alert, those the owner keeps first last of all.
//
// Time: with TimeSource::Timer a timer drives the slides and countdowns by the real elapsed
// time; with TimeSource::Manual nothing moves until advance() is called (for tests).
class AlertWindowManager final : public QObject {
    Q_OBJECT
public:
    enum class TimeSource { Timer, Manual };

    static constexpr int kMaxWindowCount = 3;
    static constexpr int kDefaultDisplayTime = 7000;
    static constexpr int kShowDuration = 600;
    static constexpr int kHideDuration = 600;
    static constexpr int kSpacing = 4; // between stacked alerts
    static constexpr int kYieldAfter = 10000;

    explicit AlertWindowManager(QObject* parent = nullptr, TimeSource time = TimeSource::Timer);
    ~AlertWindowManager() override;

    static constexpr qsizetype kMaxFolded = 1000;
    using FoldSummary = std::function<AlertFold(const QList<AlertMessage>& folded)>;
    using KeptFirst = std::function<bool(const AlertMessage&)>;

    // At most `limit` alerts wait (0: any number). Beyond it the oldest waiting alerts fold,
    // those that had their turn on screen first, those `keptFirst` holds true last; the
    // alerts folded since the summary last came forward (the newest kMaxFolded, oldest
    // first) are made into one waiting alert by `summarise`, which stands in the queue where
    // the oldest of them stood and is made anew as more fold.
    void setQueueLimit(int limit, FoldSummary summarise, KeptFirst keptFirst = {});

    // Applies to the alerts raised from now on.
    void setDisplayTime(int ms) { m_displayTime = ms; }
    int displayTime() const { return m_displayTime; }

    // The menu the alerts' drop-down button opens (owned by the caller). Before it opens,
    // popupWindow() is set to the alert it was opened from and popupRequested is emitted.
    void setPopupMenu(QMenu* menu);
    QMenu* popupMenu() const { return m_menu; }

    // The pictures alerts take by image index; the message icon set unless set otherwise.
    void setImages(QList<QPixmap> images) { m_images = std::move(images); }
    const QList<QPixmap>& images() const { return m_images; }

    // Raises one alert with the current display time. An image index out of range shows no
    // picture. The window belongs to the manager and lives until it has slid out. Null when
    // the alert folded at once into the summary of a full queue.
    AlertWindow* show(const QString& caption, const QString& text, int imageIndex,
                      const QVariant& data = {});
    AlertWindow* show(AlertMessage message);

    // Destroys every alert at once, shown and waiting, the last raised first.
    void closeAll();

    // Every alert in the order raised; those on screen; those waiting, in the order they
    // will appear.
    QList<AlertWindow*> windows() const;
    QList<AlertWindow*> shownWindows() const;
    QList<AlertWindow*> waitingWindows() const;
    // The "+N" above the stack, shown while alerts wait.
    const AlertQueueBadge& queueBadge() const { return *m_badge; }

    // The alert whose drop-down button opened the menu last, while it exists.
    AlertWindow* popupWindow() const;
    // GetCurrentMessage of that alert: what an action of the popup menu works on.
    std::optional<AlertMessage> popupMessage() const;

    // Moves the stack left and up from the corner by `offset` pixels, so that two managers
    // at the same corner do not cover each other's alerts. Applies to alerts placed later.
    void setCornerOffset(QPoint offset) { m_cornerOffset = offset; }
    // The offset that puts a stack in a column of its own beside the corner's.
    static QPoint besideCorner() { return {AlertWindow::kWidth + kSpacing, 0}; }

    // Where the alert of place `slot` (0 at the bottom) stands when fully shown.
    QRect slotGeometry(int slot) const;

    // Moves the alerts' time on by `ms` milliseconds.
    void advance(int ms);

Q_SIGNALS:
    void popupRequested(qelm::AlertWindow* window);
    // A left click on the body of one of the alerts.
    void alertClicked(qelm::AlertWindow* window);
    // The user has seen one of the alerts (AlertWindow::seen).
    void alertSeen(qelm::AlertWindow* window);

private:
    struct Entry {
        std::unique_ptr<AlertWindow> window;
        int slot = -1;        // -1 while waiting
        bool hadTurn = false; // has been on screen and stepped aside
        int remainingWhenPlaced = 0;
        quint64 placedAs = 0; // the order in which alerts took their places
    };

    void openPopup(AlertWindow* window);
    // Alerts that waited longest take the free places: first those not shown yet, then
    // those that stepped aside.
    void fillFreeSlots();
    // Enough alerts that had their time step aside for those not shown yet.
    void yieldPlaces();
    // The queue back to its limit.
    void foldOverflow();
    std::unique_ptr<AlertWindow> makeWindow(AlertMessage message, int displayTime);
    // Where the waiting entries stand in m_entries, in the order they will appear.
    std::vector<size_t> queue() const;
    bool canYield(const Entry& entry) const;
    void placeAll();
    void retire(std::unique_ptr<AlertWindow> window);
    void updateTicker();
    void tick();

    TimeSource m_timeSource;
    int m_displayTime = kDefaultDisplayTime;
    QPoint m_cornerOffset;
    QList<QPixmap> m_images;
    QPointer<QMenu> m_menu;
    QMetaObject::Connection m_menuHidden;
    QPointer<AlertWindow> m_popupWindow;
    std::vector<Entry> m_entries; // in the order raised
    quint64 m_placements = 0;
    int m_queueLimit = 0;
    FoldSummary m_summarise;
    KeptFirst m_keptFirst;
    QList<AlertMessage> m_folded;        // since the summary below was made
    AlertWindow* m_foldWindow = nullptr; // the waiting summary of m_folded
    std::unique_ptr<AlertQueueBadge> m_badge;
    QTimer m_ticker;
    QElapsedTimer m_clock;
};

} // namespace qelm
