/*
 * Keeps every alert window in m_entries in the order raised, each either holding a place on screen
 * (slot 0 to kMaxWindowCount - 1) or waiting (slot -1). show() adds an entry, then fills free
 * places, folds a queue beyond its limit into one summary alert, lays out windows and badge, and
 * sets the timer. advance(), driven by tick() or called directly, moves shown windows' time on,
 * retires finished ones, sends alerts that went back to Waiting into the queue, refills places and
 * makes long-shown alerts yield to unseen ones. Removed windows go through retire(), which clears
 * the fold, popup and menu state tied to them and deletes them later.
 */
#include "platform/alerts/AlertWindowManager.h"

#include "platform/icons/MessageIcons.h"

#include <QAbstractButton>
#include <QGuiApplication>
#include <QMenu>
#include <QScreen>
#include <algorithm>
#include <limits>
#include <utility>

namespace qelm {
namespace {

// Frame interval while something slides, and the coarser one while alerts only count down.
constexpr int kSlideTick = 16;
constexpr int kCountdownTick = 100;

// Only these two phases need the fine frame interval; a Displayed alert just counts down.
bool isSliding(const AlertWindow& window) {
    return window.phase() == AlertWindow::Phase::SlidingIn ||
           window.phase() == AlertWindow::Phase::SlidingOut;
}

} // namespace

AlertWindowManager::AlertWindowManager(QObject* parent, TimeSource time)
    : QObject(parent)
    , m_timeSource(time)
    , m_images(MessageIcons::messageList())
    , m_badge(std::make_unique<AlertQueueBadge>()) {
    connect(&m_ticker, &QTimer::timeout, this, &AlertWindowManager::tick);
}

AlertWindowManager::~AlertWindowManager() = default;

void AlertWindowManager::setPopupMenu(QMenu* menu) {
    // Drops the previous menu's aboutToHide link so that a menu no longer in use cannot clear the
    // flag.
    disconnect(m_menuHidden);
    m_menu = menu;
    if (menu) {
        // m_popupWindow is a QPointer, so the check skips an alert already destroyed.
        m_menuHidden = connect(menu, &QMenu::aboutToHide, this, [this] {
            if (m_popupWindow)
                m_popupWindow->setMenuOpen(false);
        });
    }
}

AlertWindow* AlertWindowManager::show(const QString& caption, const QString& text, int imageIndex,
                                      const QVariant& data) {
    return show(AlertMessage{caption, text, imageIndex, data});
}

AlertWindow* AlertWindowManager::show(AlertMessage message) {
    // The display time is taken now, so later setDisplayTime() calls leave this alert as it is.
    Entry entry{makeWindow(std::move(message), m_displayTime)};
    AlertWindow* window = entry.window.get();
    m_entries.push_back(std::move(entry));
    // Places are filled before folding, so a new alert that finds a free place is never folded
    // away.
    fillFreeSlots();
    foldOverflow();
    placeAll();
    updateTicker();
    // The new alert may have been folded and retired by foldOverflow(); its pointer is only
    // compared, never dereferenced.
    const bool folded = std::none_of(m_entries.begin(), m_entries.end(),
                                     [window](const Entry& e) { return e.window.get() == window; });
    return folded ? nullptr : window;
}

std::unique_ptr<AlertWindow> AlertWindowManager::makeWindow(AlertMessage message, int displayTime) {
    const AlertTiming timing{displayTime, kShowDuration, kHideDuration};
    const int imageIndex = message.imageIndex;
    auto window =
        std::make_unique<AlertWindow>(std::move(message), timing, m_images.value(imageIndex));
    connect(window.get(), &AlertWindow::dropDownRequested, this, &AlertWindowManager::openPopup);
    // A dismissal can end the slides or empty the list, so the timer interval is checked again.
    connect(window.get(), &AlertWindow::dismissed, this, &AlertWindowManager::updateTicker);
    connect(window.get(), &AlertWindow::clicked, this, &AlertWindowManager::alertClicked);
    connect(window.get(), &AlertWindow::seen, this, &AlertWindowManager::alertSeen);
    return window;
}

void AlertWindowManager::setQueueLimit(int limit, FoldSummary summarise, KeptFirst keptFirst) {
    m_queueLimit = limit;
    m_summarise = std::move(summarise);
    m_keptFirst = std::move(keptFirst);
}

void AlertWindowManager::foldOverflow() {
    const std::vector<size_t> waiting = queue();
    const auto limit = static_cast<size_t>(m_queueLimit);
    if (m_queueLimit <= 0 || !m_summarise || waiting.size() <= limit)
        return;
    // A new summary takes a place in the queue too.
    const size_t excess = waiting.size() - limit + (m_foldWindow ? 0 : 1);
    std::vector<size_t> folding;
    // Candidates in fold order: not kept first, and within each group those that had their turn
    // before the unseen, each in raise order. The summary itself never folds; with no keptFirst
    // every alert counts as not kept.
    for (const bool kept : {false, true}) {
        for (const bool hadTurn : {true, false}) {
            for (size_t i = 0; i < m_entries.size(); ++i) {
                const Entry& e = m_entries[i];
                if (e.slot < 0 && e.window.get() != m_foldWindow && e.hadTurn == hadTurn &&
                    (m_keptFirst && m_keptFirst(e.window->currentMessage())) == kept)
                    folding.push_back(i);
            }
        }
    }
    folding.resize(std::min(excess, folding.size()));
    if (folding.empty())
        return;
    // Back to raise order, so m_folded stays oldest first and front() is the earliest place.
    std::sort(folding.begin(), folding.end());
    for (const size_t i : folding)
        m_folded.append(m_entries[i].window->currentMessage());
    // Only the newest kMaxFolded messages are kept.
    if (m_folded.size() > kMaxFolded)
        m_folded.remove(0, m_folded.size() - kMaxFolded);
    // Later ones first, so that the earlier places stay where they are.
    for (auto it = folding.rbegin(); it != folding.rend(); ++it) {
        // Erasing from the highest index down leaves the lower indexes in folding valid.
        retire(std::move(m_entries[*it].window));
        m_entries.erase(m_entries.begin() + static_cast<std::ptrdiff_t>(*it));
    }

    // The summary covers every alert folded since the last one came forward, not just this batch.
    AlertFold fold = m_summarise(m_folded);
    std::unique_ptr<AlertWindow> summary = makeWindow(std::move(fold.message), fold.displayTime);
    AlertWindow* made = summary.get();
    // m_foldWindow is cleared before the old summary is retired, since retire() would otherwise
    // empty m_folded.
    AlertWindow* const before = std::exchange(m_foldWindow, nullptr);
    const auto standing =
        std::find_if(m_entries.begin(), m_entries.end(),
                     [before](const Entry& e) { return before && e.window.get() == before; });
    // An existing summary keeps its place in the queue and only its window is swapped.
    if (standing != m_entries.end()) {
        retire(std::move(standing->window));
        standing->window = std::move(summary);
    } else {
        // After the erasures, index folding.front() is still where the earliest folded alert
        // stood.
        m_entries.insert(m_entries.begin() + static_cast<std::ptrdiff_t>(folding.front()),
                         Entry{std::move(summary)});
    }
    m_foldWindow = made;
}

void AlertWindowManager::closeAll() {
    // m_entries is cleared after the move, since a moved-from vector is only valid, not surely
    // empty.
    std::vector<Entry> all = std::move(m_entries);
    m_entries.clear();
    for (auto it = all.rbegin(); it != all.rend(); ++it)
        retire(std::move(it->window));
    // With nothing left this hides the badge and stops the timer.
    placeAll();
    updateTicker();
}

QList<AlertWindow*> AlertWindowManager::windows() const {
    QList<AlertWindow*> list;
    for (const Entry& e : m_entries)
        list.append(e.window.get());
    return list;
}

QList<AlertWindow*> AlertWindowManager::shownWindows() const {
    QList<AlertWindow*> list;
    for (const Entry& e : m_entries) {
        if (e.slot >= 0)
            list.append(e.window.get());
    }
    return list;
}

QList<AlertWindow*> AlertWindowManager::waitingWindows() const {
    QList<AlertWindow*> list;
    for (const size_t i : queue())
        list.append(m_entries[i].window.get());
    return list;
}

// Unseen alerts come first, in raise order, then those that stepped aside, also in raise order.
std::vector<size_t> AlertWindowManager::queue() const {
    std::vector<size_t> order;
    for (const bool hadTurn : {false, true}) {
        for (size_t i = 0; i < m_entries.size(); ++i) {
            if (m_entries[i].slot < 0 && m_entries[i].hadTurn == hadTurn)
                order.push_back(i);
        }
    }
    return order;
}

AlertWindow* AlertWindowManager::popupWindow() const {
    return m_popupWindow.data();
}

std::optional<AlertMessage> AlertWindowManager::popupMessage() const {
    if (!m_popupWindow)
        return std::nullopt;
    return m_popupWindow->currentMessage();
}

QRect AlertWindowManager::slotGeometry(int slot) const {
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
    // With the 1024x768 fallback and no offset, slot 0 ends at y 768 and slot 1 ends kHeight +
    // kSpacing higher; every slot's right edge is at x 1024.
    const int bottom =
        area.bottom() + 1 - m_cornerOffset.y() - slot * (AlertWindow::kHeight + kSpacing);
    return {area.right() + 1 - m_cornerOffset.x() - AlertWindow::kWidth,
            bottom - AlertWindow::kHeight, AlertWindow::kWidth, AlertWindow::kHeight};
}

void AlertWindowManager::advance(int ms) {
    // Waiting alerts are frozen, so they come back with the time they had left.
    for (Entry& e : m_entries) {
        if (e.slot >= 0)
            e.window->advance(ms);
    }
    // Alerts that have slid out (or were dismissed while waiting) free their places, for
    // good or to wait again.
    std::vector<Entry> kept;
    for (Entry& e : m_entries) {
        if (e.window->phase() == AlertWindow::Phase::Finished) {
            retire(std::move(e.window));
            continue;
        }
        // A shown alert whose phase went back to Waiting gives up its place and joins the queue
        // behind the unseen ones.
        if (e.slot >= 0 && e.window->phase() == AlertWindow::Phase::Waiting) {
            e.slot = -1;
            e.hadTurn = true;
            e.window->hide();
        }
        kept.push_back(std::move(e));
    }
    m_entries = std::move(kept);
    // Freed places are filled first, so yieldPlaces() counts only the unseen alerts still left
    // waiting.
    fillFreeSlots();
    yieldPlaces();
    placeAll();
    updateTicker();
}

bool AlertWindowManager::canYield(const Entry& entry) const {
    const AlertWindow& w = *entry.window;
    // Example: placed with 30000 ms left and now at 19000, it has counted 11000 >= kYieldAfter and
    // may yield. An alert whose time is up never yields.
    return entry.slot >= 0 && w.phase() == AlertWindow::Phase::Displayed && !w.isCountdownHeld() &&
           w.remainingTime() > 0 && entry.remainingWhenPlaced - w.remainingTime() >= kYieldAfter;
}

void AlertWindowManager::yieldPlaces() {
    const auto count = [this](auto pred) {
        return std::count_if(m_entries.begin(), m_entries.end(), pred);
    };
    const auto unseen = count([](const Entry& e) { return e.slot < 0 && !e.hadTurn; });
    // Places about to be free already.
    auto leaving = count([](const Entry& e) {
        return e.slot >= 0 && e.window->phase() == AlertWindow::Phase::SlidingOut;
    });
    // Alerts already sliding out will free enough places without pushing any more aside.
    if (unseen <= leaving)
        return;
    std::vector<Entry*> candidates;
    for (Entry& e : m_entries) {
        if (canYield(e))
            candidates.push_back(&e);
    }
    // Lowest placedAs first: the alert on screen longest yields first.
    std::sort(candidates.begin(), candidates.end(),
              [](const Entry* a, const Entry* b) { return a->placedAs < b->placedAs; });
    for (Entry* e : candidates) {
        if (unseen <= leaving)
            break;
        e->window->stepAside();
        // The alert that steps aside counts as leaving, so no more alerts yield than unseen ones
        // need.
        ++leaving;
    }
}

void AlertWindowManager::openPopup(AlertWindow* window) {
    if (m_popupWindow && m_popupWindow != window)
        m_popupWindow->setMenuOpen(false);
    m_popupWindow = window;
    Q_EMIT popupRequested(window);
    // Checked after the signal: the guarded pointer is null if window was null or has been
    // destroyed since.
    if (!m_menu || !m_popupWindow)
        return;
    window->setMenuOpen(true);
    const QAbstractButton* button = window->dropDownButton();
    // The menu opens at the button's bottom-left corner, in global coordinates.
    m_menu->popup(button->mapToGlobal(QPoint(0, button->height())));
}

// The lowest free places go first.
void AlertWindowManager::fillFreeSlots() {
    for (int slot = 0; slot < kMaxWindowCount; ++slot) {
        const bool taken = std::any_of(m_entries.begin(), m_entries.end(),
                                       [slot](const Entry& e) { return e.slot == slot; });
        if (taken)
            continue;
        // Taken again for each free place, since the place just filled changed the queue.
        const std::vector<size_t> waiting = queue();
        if (waiting.empty())
            return;
        Entry& next = m_entries[waiting.front()];
        if (next.window.get() == m_foldWindow) {
            // The summary comes forward: later folds make another.
            m_foldWindow = nullptr;
            m_folded.clear();
        }
        next.slot = slot;
        // remainingWhenPlaced lets canYield() measure time counted on screen; placedAs records the
        // order in which alerts took their places.
        next.remainingWhenPlaced = next.window->remainingTime();
        next.placedAs = ++m_placements;
        next.window->start();
    }
}

void AlertWindowManager::placeAll() {
    int waiting = 0;
    for (const Entry& e : m_entries) {
        if (e.slot >= 0)
            e.window->place(slotGeometry(e.slot));
        else
            ++waiting;
    }
    if (waiting == 0) {
        m_badge->hide();
        return;
    }
    // Above the top of the stack, at its right edge.
    m_badge->setCount(waiting);
    // The badge is right-aligned with the top place (slot kMaxWindowCount - 1), kSpacing above it.
    const QRect top = slotGeometry(kMaxWindowCount - 1);
    m_badge->move(top.right() + 1 - m_badge->width(), top.top() - kSpacing - m_badge->height());
    if (!m_badge->isVisible())
        m_badge->show();
}

// Hidden at once, deleted once control is back in the event loop: the call may come from
// one of the window's own event handlers.
void AlertWindowManager::retire(std::unique_ptr<AlertWindow> window) {
    if (window.get() == m_foldWindow) {
        m_foldWindow = nullptr;
        m_folded.clear();
    }
    if (m_popupWindow == window.get()) {
        // A menu opened from the retiring alert is closed along with it.
        if (m_menu && m_menu->isVisible())
            m_menu->hide();
        m_popupWindow = nullptr;
    }
    window->hide();
    // Ownership passes to the event loop, which deletes the window later.
    window.release()->deleteLater();
}

void AlertWindowManager::updateTicker() {
    // In Manual mode the timer never starts; only advance() moves time on.
    if (m_timeSource == TimeSource::Manual)
        return;
    if (m_entries.empty()) {
        m_ticker.stop();
        return;
    }
    const bool sliding = std::any_of(m_entries.begin(), m_entries.end(), [](const Entry& e) {
        return e.slot >= 0 && isSliding(*e.window);
    });
    const int interval = sliding ? kSlideTick : kCountdownTick;
    if (!m_ticker.isActive()) {
        // The clock starts with the timer, so the first tick measures from here.
        m_clock.start();
        m_ticker.start(interval);
    } else if (m_ticker.interval() != interval) {
        m_ticker.setInterval(interval);
    }
}

void AlertWindowManager::tick() {
    // restart() gives the time since the last tick, clamped to fit advance()'s int.
    const qint64 elapsed = m_clock.restart();
    advance(static_cast<int>(std::min<qint64>(elapsed, std::numeric_limits<int>::max())));
}

} // namespace qelm
