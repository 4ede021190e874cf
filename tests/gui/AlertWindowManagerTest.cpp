/*
 * Tests the alert manager on manual time. Each test raises alerts, moves the clock by exact
 * milliseconds with advance, then checks phases, visible heights, geometry against slotGeometry,
 * the split into shown and waiting windows, the queue badge, and the alertSeen, dismissed and
 * popupRequested signals. Helpers send the clicks, enters and leaves a user would cause. The
 * fixture gives the manager a one-action menu. Most checks follow the same order: raise, advance
 * by kIn so the slide-in ends, then act. A subclass bounds the waiting queue with a fold callback
 * that builds summary alerts.
 */
#include "platform/alerts/AlertWindowManager.h"

#include "platform/icons/MessageIcons.h"
#include "tests/support/TestFiles.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEnterEvent>
#include <QGuiApplication>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <functional>
#include <gtest/gtest.h>

using namespace qelm;

namespace {

constexpr int kIn = AlertWindowManager::kShowDuration;
constexpr int kOut = AlertWindowManager::kHideDuration;
// An hour's display time, so long alerts never time out within a test.
constexpr int kHour = 3600000;
using Phase = AlertWindow::Phase;

// Keeps list order, so comparisons check the order as well as which captions are there.
QStringList captions(const QList<AlertWindow*>& windows) {
    QStringList list;
    for (const AlertWindow* w : windows)
        list.append(w->currentMessage().caption);
    return list;
}

// A click as the user makes it; afterwards the pointer has left the alert again.
void click(QWidget* target, Qt::MouseButton button = Qt::LeftButton, QPoint at = QPoint(-1, -1)) {
    // Any negative x selects the target's centre.
    const QPoint pos = at.x() < 0 ? target->rect().center() : at;
    QTest::mouseClick(target, button, Qt::NoModifier, pos);
    // The leave undoes the hover that a real click implies; without it the pointer hold would keep
    // the countdown stopped after the click.
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(target->window(), &leave);
}

void hover(QWidget* window) {
    // The local point (50, 50) and its global position put the pointer inside the alert, which
    // holds its countdown until unhover.
    QEnterEvent enter(QPointF(50, 50), QPointF(50, 50), window->mapToGlobal(QPointF(50, 50)));
    QApplication::sendEvent(window, &enter);
}

void unhover(QWidget* window) {
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(window, &leave);
}

class AlertWindowManagerTest : public ::testing::Test {
protected:
    // The single action is the one the drop-down test triggers.
    void SetUp() override {
        menu.addAction(QStringLiteral("コピー"));
        manager.setPopupMenu(&menu);
    }
    // A menu left open by a test is closed, so no later check starts with it still showing.
    void TearDown() override { menu.hide(); }

    AlertWindow* raise(const QString& caption, int displayTime = 5000, int image = 0,
                       const QVariant& data = {}) {
        // Set before each show, because an alert keeps the display time in force when it was
        // raised.
        manager.setDisplayTime(displayTime);
        return manager.show(caption, QStringLiteral("本文 ") + caption, image, data);
    }

    // Three hour-long alerts "1", "2", "3" that have counted down `ms` of their time.
    QList<AlertWindow*> threeLongAlerts(int ms, int image = 5) {
        manager.setDisplayTime(kHour);
        QList<AlertWindow*> shown;
        for (const char* caption : {"1", "2", "3"})
            shown << manager.show(QString::fromLatin1(caption), QStringLiteral("t"), image);
        // kIn ends the slide-in; after that, ms of each alert's hour is counted down.
        manager.advance(kIn + ms);
        return shown;
    }

    QMenu menu; // outlives the manager, as an owner's menu does
    AlertWindowManager manager{nullptr, AlertWindowManager::TimeSource::Manual};
};

TEST_F(AlertWindowManagerTest, AlertsStandInTheBottomRightCornerStackedUpwards) {
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    for (const char* c : {"1", "2", "3"})
        raise(QString::fromLatin1(c));
    manager.advance(kIn);

    const QList<AlertWindow*> shown = manager.shownWindows();
    ASSERT_EQ(shown.size(), 3);
    // x = right - 399 with width 400 puts the right edge exactly on area.right(), since right =
    // left + width - 1; the same holds for the bottom with height 110.
    EXPECT_EQ(shown[0]->geometry(), QRect(area.right() - 399, area.bottom() - 109, 400, 110));
    for (int i = 0; i < shown.size(); ++i) {
        EXPECT_TRUE(shown[i]->isVisible()) << i;
        EXPECT_EQ(shown[i]->geometry(), manager.slotGeometry(i)) << i;
        EXPECT_EQ(shown[i]->size(), QSize(400, 110)) << i;
        EXPECT_EQ(shown[i]->geometry().right(), area.right()) << i;
        if (i > 0) {
            // Counts the pixels strictly between the upper alert's bottom and the lower one's top;
            // touching rectangles give 0.
            const int gap = shown[i - 1]->geometry().top() - shown[i]->geometry().bottom() - 1;
            EXPECT_GE(gap, 0) << i;
            EXPECT_LE(gap, 8) << i;
        }
    }
}

TEST_F(AlertWindowManagerTest, SlidesUpInSixHundredMillisecondsAndDownWhenItsTimeIsUp) {
    AlertWindow* w = raise(QStringLiteral("A"), 5000);
    const QRect slot = manager.slotGeometry(0);
    // Right after show, the alert is not yet in view at time zero.
    EXPECT_FALSE(w->isVisible());

    struct Step {
        int advance;
        int height;
        Phase phase;
    };
    // Traced: at 300 ms half of the 110 px height is out, at 599 ms 109 px, and at 600 ms the
    // alert is Displayed. It stays 5000 ms, to 5599; at 5600 ms it starts sliding out, and at 6199
    // ms it is 0 px high but still SlidingOut.
    const Step steps[] = {
        {300, 55, Phase::SlidingIn},   {299, 109, Phase::SlidingIn}, {1, 110, Phase::Displayed},
        {4999, 110, Phase::Displayed}, {1, 110, Phase::SlidingOut},  {300, 55, Phase::SlidingOut},
        {299, 0, Phase::SlidingOut},
    };
    int at = 0;
    for (const Step& s : steps) {
        manager.advance(s.advance);
        at += s.advance;
        EXPECT_EQ(w->phase(), s.phase) << "at " << at;
        EXPECT_EQ(w->visibleHeight(), s.height) << "at " << at;
        EXPECT_EQ(w->isVisible(), s.height > 0) << "at " << at;
        if (s.height > 0) {
            // The part in view rises out of the slot's bottom edge.
            EXPECT_EQ(w->geometry(), QRect(slot.left(), slot.bottom() + 1 - s.height,
                                           AlertWindow::kWidth, s.height))
                << "at " << at;
        }
    }
    // The 600th millisecond of the slide-out ends it, and the window leaves windows().
    manager.advance(1);
    EXPECT_TRUE(manager.windows().isEmpty());
}

TEST_F(AlertWindowManagerTest, FiveAlertsShowThreeThenTheRestInTheOrderRaised) {
    for (const char* c : {"1", "2", "3", "4", "5"})
        raise(QString::fromLatin1(c), 10000);
    manager.advance(kIn);
    EXPECT_EQ(captions(manager.shownWindows()), QStringList({"1", "2", "3"}));
    EXPECT_EQ(captions(manager.waitingWindows()), QStringList({"4", "5"}));
    for (AlertWindow* w : manager.waitingWindows())
        EXPECT_FALSE(w->isVisible());

    // All three finish their 10000 ms and slide out, so the two waiting alerts move up in the
    // order they were raised.
    manager.advance(10000 + kOut);
    const QList<AlertWindow*> rest = manager.shownWindows();
    EXPECT_EQ(captions(rest), QStringList({"4", "5"}));
    EXPECT_TRUE(manager.waitingWindows().isEmpty());
    manager.advance(kIn);
    ASSERT_EQ(rest.size(), 2);
    EXPECT_EQ(rest[0]->geometry(), manager.slotGeometry(0));
    EXPECT_EQ(rest[1]->geometry(), manager.slotGeometry(1));
}

TEST_F(AlertWindowManagerTest, AWaitingAlertTakesThePlaceThatFreesFirst) {
    for (const char* c : {"1", "2", "3", "4", "5"})
        raise(QString::fromLatin1(c), 60000);
    manager.advance(kIn);
    AlertWindow* second = manager.shownWindows()[1];
    AlertWindow* first = manager.shownWindows()[0];

    // Frees slot 1 while slots 0 and 2 stay taken.
    second->dismiss();
    manager.advance(kOut);
    EXPECT_EQ(captions(manager.shownWindows()), QStringList({"1", "3", "4"}));
    EXPECT_EQ(captions(manager.waitingWindows()), QStringList({"5"}));
    manager.advance(kIn);
    // "4" is last in the list but stands in slot 1, the place that freed; list order is not slot
    // order.
    EXPECT_EQ(manager.shownWindows()[2]->geometry(), manager.slotGeometry(1));

    first->dismiss();
    manager.advance(kOut);
    manager.advance(kIn);
    EXPECT_EQ(captions(manager.shownWindows()), QStringList({"3", "4", "5"}));
    // "5" takes slot 0, freed by "1", below the others.
    EXPECT_EQ(manager.shownWindows()[2]->geometry(), manager.slotGeometry(0));
}

// Time moves on as the manager's own timer moves it, until `holds`; returns how long that
// took (-1: not within `limit` ms).
int msUntil(AlertWindowManager& manager, const std::function<bool()>& holds, int limit) {
    // Steps of 100 ms, so the result is a multiple of 100 and 0 when the condition already holds.
    constexpr int kTick = 100;
    for (int ms = 0; ms <= limit; ms += kTick) {
        if (holds())
            return ms;
        manager.advance(kTick);
    }
    return -1;
}

int msUntilVisible(AlertWindowManager& manager, const AlertWindow* w, int limit) {
    // Requires both a nonzero visible height and a shown widget.
    return msUntil(
        manager, [w] { return w->visibleHeight() > 0 && w->isVisible(); }, limit);
}

TEST_F(AlertWindowManagerTest, ANewAlertIsInViewWithinTwoSecondsBehindThreeLongOnes) {
    struct Case {
        const char* label;
        int onScreenBefore; // how long the three have counted down when the new one comes
        int withinMs;       // the new one is in view this soon at the latest
    };
    // In the third case the three have shown 4000 ms, so the yield waits 6000 ms more, and the new
    // alert then needs up to 2000 ms to rise.
    const Case cases[] = {
        {"an hour's alerts on screen for a minute", 60000, 2000},
        {"just ten seconds", AlertWindowManager::kYieldAfter, 2000},
        // Younger alerts keep their place until they have shown ten seconds.
        {"for four seconds", 4000, 6000 + 2000},
    };
    for (const Case& c : cases) {
        AlertWindowManager m(nullptr, AlertWindowManager::TimeSource::Manual);
        m.setDisplayTime(kHour);
        QList<AlertWindow*> important;
        for (const char* caption : {"1", "2", "3"})
            important << m.show({QString::fromLatin1(caption),
                                 QStringLiteral("t"),
                                 12,
                                 {},
                                 QStringLiteral("確認しました")});
        // The spies are made only after this, so they count only what follows the new alert.
        m.advance(kIn + c.onScreenBefore);
        QSignalSpy seen(&m, &AlertWindowManager::alertSeen);
        QSignalSpy dismissed(important[0], &AlertWindow::dismissed);

        m.setDisplayTime(10000);
        AlertWindow* fresh = m.show(QStringLiteral("new"), QStringLiteral("t"), 0);
        // The badge counts the waiting alert right after show, before any time has passed.
        EXPECT_EQ(m.queueBadge().text(), QStringLiteral("+1")) << c.label;
        EXPECT_TRUE(m.queueBadge().isVisible()) << c.label;
        const int took = msUntilVisible(m, fresh, c.withinMs);
        EXPECT_GE(took, 0) << c.label;
        // For young alerts, arriving within 2000 ms would mean one stepped aside before
        // kYieldAfter.
        if (c.withinMs > 2000) {
            EXPECT_GT(took, 2000) << c.label << ": no alert steps aside before its ten seconds";
        }

        // The one on screen longest stepped aside, unseen and not closed: its button waits.
        EXPECT_EQ(captions(m.shownWindows()), QStringList({"2", "3", "new"})) << c.label;
        EXPECT_EQ(captions(m.waitingWindows()), QStringList({"1"})) << c.label;
        EXPECT_FALSE(important[0]->isVisible()) << c.label;
        EXPECT_FALSE(important[0]->wasSeen()) << c.label;
        EXPECT_EQ(seen.size(), 0) << c.label;
        EXPECT_EQ(dismissed.size(), 0) << c.label;
        // Still "+1": the alert that stepped aside now waits in the new one's place.
        EXPECT_EQ(m.queueBadge().text(), QStringLiteral("+1")) << c.label;
    }
}

TEST_F(AlertWindowManagerTest, AnAlertThatSteppedAsideComesBackWithTheTimeItHadLeft) {
    // Image 12 and 20000 ms already counted of each hour.
    AlertWindow* first = threeLongAlerts(20000, 12).front();
    manager.setDisplayTime(10000);
    AlertWindow* fresh = manager.show(QStringLiteral("new"), QStringLiteral("t"), 0);
    ASSERT_GE(msUntilVisible(manager, fresh, 2000), 0);
    EXPECT_EQ(first->phase(), Phase::Waiting);
    const int left = first->remainingTime();
    // Its countdown stopped when it stepped aside, so close to the whole hour minus those 20000 ms
    // is left.
    EXPECT_GT(left, kHour - 21000);

    // The ones on screen do not step aside for it: it had its turn.
    manager.advance(5000);
    EXPECT_EQ(captions(manager.shownWindows()), QStringList({"2", "3", "new"}));
    EXPECT_EQ(first->remainingTime(), left) << "its time stands still while it waits";
    // The place of the ten-second alert frees: the first comes back there and counts on.
    ASSERT_GE(msUntil(
                  manager, [&] { return first->phase() == Phase::Displayed; }, 10000 + kOut + kIn),
              0);
    EXPECT_EQ(captions(manager.shownWindows()), QStringList({"1", "2", "3"}));
    EXPECT_EQ(first->geometry(), manager.slotGeometry(0));
    // Allows one 100 ms tick of counting since it came back.
    EXPECT_GE(first->remainingTime(), left - 100);
    // Nothing waits, so the badge is hidden.
    EXPECT_FALSE(manager.queueBadge().isVisible());
}

TEST_F(AlertWindowManagerTest, WaitingAlertsComeForwardInTheOrderRaisedAndTheBadgeCountsThem) {
    threeLongAlerts(30000);
    QList<AlertWindow*> news;
    for (const char* caption : {"A", "B", "C", "D"})
        news << manager.show(QString::fromLatin1(caption), QStringLiteral("t"), 5);
    EXPECT_EQ(manager.queueBadge().text(), QStringLiteral("+4"));
    // The top slot is index kMaxWindowCount - 1; the badge is right-aligned with it and stands
    // above it.
    const QRect top = manager.slotGeometry(AlertWindowManager::kMaxWindowCount - 1);
    EXPECT_EQ(manager.queueBadge().geometry().right(), top.right());
    EXPECT_LT(manager.queueBadge().geometry().bottom(), top.top()) << "above the stack";

    for (AlertWindow* w : news.mid(0, 3))
        EXPECT_GE(msUntilVisible(manager, w, 2000), 0) << w->currentMessage().caption.toStdString();
    EXPECT_EQ(captions(manager.shownWindows()), QStringList({"A", "B", "C"}));
    // Waiting order: alerts never shown come before the ones that stepped aside, each group in the
    // order raised.
    EXPECT_EQ(captions(manager.waitingWindows()), QStringList({"D", "1", "2", "3"}))
        << "those not shown yet first";
    EXPECT_EQ(manager.queueBadge().text(), QStringLiteral("+4"));
    // D comes once A has shown its ten seconds.
    EXPECT_GE(msUntilVisible(manager, news[3], AlertWindowManager::kYieldAfter + 2000), 0);
    EXPECT_EQ(captions(manager.shownWindows()), QStringList({"B", "C", "D"}));
}

TEST_F(AlertWindowManagerTest, PinnedOrHoveredAlertsKeepTheirPlaceAndTheBadgeShowsTheWait) {
    const QList<AlertWindow*> shown = threeLongAlerts(30000);
    shown[0]->setPinned(true);
    hover(shown[1]);
    AlertWindow* fresh = manager.show(QStringLiteral("new"), QStringLiteral("t"), 0);
    EXPECT_GE(msUntilVisible(manager, fresh, 2000), 0);
    EXPECT_EQ(captions(manager.shownWindows()), QStringList({"1", "2", "new"}))
        << "the third, neither pinned nor under the mouse, stepped aside";

    AlertWindow* another = manager.show(QStringLiteral("another"), QStringLiteral("t"), 0);
    // Nothing can yield yet: "1" is pinned, "2" is hovered and "new" has not shown kYieldAfter, so
    // "another" still waits.
    manager.advance(5000);
    EXPECT_EQ(another->phase(), Phase::Waiting);
    EXPECT_EQ(manager.queueBadge().text(), QStringLiteral("+2"));
    // Once the pointer leaves, "2", which has shown long enough, steps aside for "another".
    unhover(shown[1]);
    EXPECT_GE(msUntilVisible(manager, another, 2000), 0);
    EXPECT_EQ(captions(manager.shownWindows()), QStringList({"1", "new", "another"}));
    shown[0]->setPinned(false);
}

TEST_F(AlertWindowManagerTest, AnAlertClosedWhileSteppingAsideDoesNotComeBack) {
    const QList<AlertWindow*> shown = threeLongAlerts(30000);
    manager.show(QStringLiteral("new"), QStringLiteral("t"), 0);
    // 100 ms after the new alert arrives, the oldest is already sliding away to make room.
    manager.advance(100);
    ASSERT_TRUE(shown[0]->isSteppingAside());
    QSignalSpy seen(&manager, &AlertWindowManager::alertSeen);
    // A right click at (200, 60) closes it as seen; it is not queued to come back.
    click(shown[0], Qt::RightButton, QPoint(200, 60));
    EXPECT_EQ(seen.size(), 1);
    manager.advance(kOut + kIn);
    EXPECT_FALSE(manager.windows().contains(shown[0]));
    EXPECT_TRUE(manager.waitingWindows().isEmpty());
    EXPECT_FALSE(manager.queueBadge().isVisible());
}

// A queue bounded to five waiting alerts; the summary names how many it stands for and the
// captions it folded; icons from 12 are kept first.
class BoundedQueueTest : public AlertWindowManagerTest {
protected:
    static constexpr int kLimit = 5;
    void SetUp() override {
        AlertWindowManagerTest::SetUp();
        manager.setQueueLimit(
            kLimit,
            [this](const QList<AlertMessage>& folded) {
                ++summariesMade;
                QStringList names;
                for (const AlertMessage& m : folded)
                    names << m.caption;
                return AlertFold{{QStringLiteral("folded %1").arg(folded.size()), names.join(u','),
                                  0, QStringLiteral("summary")},
                                 1234};
            },
            [](const AlertMessage& m) { return m.imageIndex >= 12; });
        // All three slots are taken by hour-long alerts that have just finished sliding in, so
        // every later alert waits.
        threeLongAlerts(0);
    }
    int summariesMade = 0;
};

TEST_F(BoundedQueueTest, BeyondTheLimitTheOldestWaitingFoldIntoOneSummaryImportantOnesLast) {
    struct Raise {
        const char* caption;
        int image;
    };
    const Raise raises[] = {{"a", 3}, {"b", 12}, {"c", 0}, {"d", 15},
                            {"e", 3}, {"f", 3},  {"g", 3}, {"h", 13}};
    // Traced: after "f" six wait, so "a" and "c" fold into one summary; "g" folds "e" and "h"
    // folds "f", giving "folded 4" before b, d, g, h.
    for (const Raise& r : raises)
        manager.show(QString::fromLatin1(r.caption), QStringLiteral("t"), r.image);

    const QList<AlertWindow*> waiting = manager.waitingWindows();
    ASSERT_EQ(waiting.size(), kLimit);
    EXPECT_EQ(captions(waiting), QStringList({"folded 4", "b", "d", "g", "h"}))
        << "the summary stands where the oldest folded alert stood";
    const AlertWindow* summary = waiting[0];
    EXPECT_EQ(summary->currentMessage().text, QStringLiteral("a,c,e,f")) << "oldest first";
    EXPECT_EQ(summary->timing().displayTime, 1234);
    EXPECT_EQ(manager.queueBadge().text(), QStringLiteral("+5"));

    // Only important ones left to fold: the oldest of them go, into the same summary.
    for (const char* caption : {"x", "y"})
        manager.show(QString::fromLatin1(caption), QStringLiteral("t"), 12);
    EXPECT_EQ(captions(manager.waitingWindows()), QStringList({"folded 6", "d", "h", "x", "y"}));
    EXPECT_EQ(summariesMade, 5) << "made anew at each fold (f, g, h, x, y)";
}

TEST_F(BoundedQueueTest, ASummaryThatCameForwardIsNotAddedToAndAFloodStaysBounded) {
    for (int i = 0; i < kLimit + 3; ++i)
        manager.show(QStringLiteral("m%1").arg(i), QStringLiteral("t"), 3);
    ASSERT_EQ(captions(manager.waitingWindows()).front(), QStringLiteral("folded 4"));
    // The three on screen step aside after their ten seconds: the summary comes forward.
    ASSERT_GE(
        msUntil(
            manager,
            [&] { return captions(manager.shownWindows()).contains(QStringLiteral("folded 4")); },
            AlertWindowManager::kYieldAfter + 2000),
        0);

    for (int i = 0; i < AlertWindowManager::kMaxFolded + 200; ++i) {
        // While the summary is shown it is not refolded; each new overflow builds a fresh summary
        // in the queue.
        manager.show(QStringLiteral("n%1").arg(i), QStringLiteral("t"), i % 16);
        if (i % 100 == 0)
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    EXPECT_EQ(manager.waitingWindows().size(), kLimit);
    // Folded windows leave windows(): at most the shown slots plus the queue limit remain.
    EXPECT_LE(manager.windows().size(), AlertWindowManager::kMaxWindowCount + kLimit);
    const QStringList waiting = captions(manager.waitingWindows());
    // The new summary's count stops at kMaxFolded even though more alerts were folded.
    EXPECT_EQ(waiting.count(QStringLiteral("folded %1").arg(AlertWindowManager::kMaxFolded)), 1)
        << "one new summary, of the newest thousand folded: " << waiting.join(u',').toStdString();
    EXPECT_TRUE(captions(manager.shownWindows()).contains(QStringLiteral("folded 4")));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST(AlertWindowManager, EachAlertKeepsTheDisplayTimeSetWhenItWasRaised) {
    struct Case {
        int setBefore; // -1: never set
        int setAfter;
        int expected;
    };
    const Case cases[] = {
        {-1, 60000, AlertWindowManager::kDefaultDisplayTime},
        {10000, 3600000, 10000},
        {180000, 10000, 180000},
        {3600000, 10000, 3600000},
    };
    for (const Case& c : cases) {
        AlertWindowManager manager(nullptr, AlertWindowManager::TimeSource::Manual);
        if (c.setBefore >= 0)
            manager.setDisplayTime(c.setBefore);
        AlertWindow* w = manager.show(QStringLiteral("c"), QStringLiteral("t"), 0);
        manager.setDisplayTime(c.setAfter);
        // Case {10000, 3600000, 10000}: after 600 + 9999 ms, 1 ms is left, and the next
        // millisecond starts the slide-out even though an hour was set after the raise.
        manager.advance(kIn + c.expected - 1);
        EXPECT_EQ(w->phase(), Phase::Displayed) << c.expected;
        EXPECT_EQ(w->remainingTime(), 1) << c.expected;
        manager.advance(1);
        EXPECT_EQ(w->phase(), Phase::SlidingOut) << c.expected;
    }
}

TEST_F(AlertWindowManagerTest, PinHoverAndOpenMenuHoldTheCountdown) {
    struct Hold {
        const char* name;
        std::function<void(AlertWindow*)> on;
        std::function<void(AlertWindow*)> off;
    };
    const Hold holds[] = {
        {"pin", [](AlertWindow* w) { click(w->pinButton()); },
         [](AlertWindow* w) {
             click(w->pinButton());
         }},
        {"mouse over", [](AlertWindow* w) { hover(w); },
         [](AlertWindow* w) {
             unhover(w);
         }},
        {"menu open", [](AlertWindow* w) { click(w->dropDownButton()); },
         [this](AlertWindow*) {
             // The open-menu hold ends when the menu hides; the window is not needed.
             menu.hide();
         }},
    };
    for (const Hold& h : holds) {
        AlertWindow* w = raise(QString::fromLatin1(h.name), 5000);
        manager.advance(kIn + 1000);
        h.on(w);
        EXPECT_TRUE(w->isCountdownHeld()) << h.name;
        manager.advance(3600000);
        EXPECT_EQ(w->phase(), Phase::Displayed) << h.name;
        EXPECT_EQ(w->remainingTime(), 4000) << h.name;

        h.off(w);
        EXPECT_FALSE(w->isCountdownHeld()) << h.name;
        manager.advance(3999);
        EXPECT_EQ(w->phase(), Phase::Displayed) << h.name;
        manager.advance(1);
        EXPECT_EQ(w->phase(), Phase::SlidingOut) << h.name;
        // Clears the slots, so the next hold's alert again stands alone in slot 0.
        manager.closeAll();
    }
}

TEST_F(AlertWindowManagerTest, PinButtonShowsThePinnedState) {
    AlertWindow* w = raise(QStringLiteral("A"));
    manager.advance(kIn);
    click(w->pinButton());
    EXPECT_TRUE(w->isPinned());
    EXPECT_TRUE(w->pinButton()->isChecked());
    w->setPinned(false);
    EXPECT_FALSE(w->pinButton()->isChecked());
}

TEST_F(AlertWindowManagerTest,
       RightClickAnywhereAndTheCloseButtonCloseAndEveryClickButThePinsIsSeen) {
    struct Click {
        const char* name;
        std::function<QWidget*(AlertWindow*)> target;
        QPoint at; // (-1, -1): the target's centre
        Qt::MouseButton button;
        bool closes;
        bool seen;
    };
    // Only a left click on the pin button is not seen; every right click closes, wherever it
    // lands.
    const Click clicks[] = {
        {"right click on the text",
         [](AlertWindow* w) { return w; },
         {200, 70},
         Qt::RightButton,
         true,
         true},
        {"right click on the caption",
         [](AlertWindow* w) { return w; },
         {60, 12},
         Qt::RightButton,
         true,
         true},
        {"right click on the pin button",
         [](AlertWindow* w) { return w->pinButton(); },
         {-1, -1},
         Qt::RightButton,
         true,
         true},
        {"close button",
         [](AlertWindow* w) { return w->closeButton(); },
         {-1, -1},
         Qt::LeftButton,
         true,
         true},
        {"left click on the text",
         [](AlertWindow* w) { return w; },
         {200, 70},
         Qt::LeftButton,
         false,
         true},
        {"left click on the pin button",
         [](AlertWindow* w) { return w->pinButton(); },
         {-1, -1},
         Qt::LeftButton,
         false,
         false},
    };
    for (const Click& c : clicks) {
        // Made anew for each case, so the count covers only that case's click.
        QSignalSpy seen(&manager, &AlertWindowManager::alertSeen);
        AlertWindow* w = raise(QString::fromLatin1(c.name));
        manager.advance(kIn);
        click(c.target(w), c.button, c.at);
        EXPECT_EQ(w->phase(), c.closes ? Phase::SlidingOut : Phase::Displayed) << c.name;
        EXPECT_EQ(w->wasSeen(), c.seen) << c.name;
        ASSERT_EQ(seen.size(), c.seen ? 1 : 0) << c.name;
        if (c.seen) {
            EXPECT_EQ(seen[0][0].value<AlertWindow*>(), w) << c.name;
        }
        // After the slide-out a closed alert is gone, and an alert left open is still listed.
        manager.advance(kOut);
        EXPECT_EQ(manager.windows().isEmpty(), c.closes) << c.name;
        manager.closeAll();
    }
}

TEST_F(AlertWindowManagerTest, AnAlertThatTimesOutOrIsClosedByItsOwnerIsNotSeenAndOneIsSeenOnce) {
    // Neither a timeout nor closeAll marks an alert as seen.
    QSignalSpy seen(&manager, &AlertWindowManager::alertSeen);
    raise(QStringLiteral("times out"), 5000);
    manager.advance(kIn + 5000 + kOut);
    EXPECT_TRUE(manager.windows().isEmpty());
    raise(QStringLiteral("closed by its owner"));
    manager.advance(kIn);
    manager.closeAll();
    EXPECT_EQ(seen.size(), 0);

    AlertWindow* w = raise(QStringLiteral("clicked twice, then closed"));
    manager.advance(kIn);
    click(w);
    click(w);
    click(w->closeButton());
    // Two clicks and a close emit alertSeen once in all.
    EXPECT_EQ(seen.size(), 1);
}

TEST_F(AlertWindowManagerTest, AButtonOfTheMessageLiesInsideTheAlertAndClosesItAsSeen) {
    manager.setDisplayTime(5000);
    AlertWindow* plain = manager.show(QStringLiteral("plain"), QStringLiteral("t"), 3);
    // Without button text in the message, no button is made.
    EXPECT_EQ(plain->messageButton(), nullptr);
    AlertWindow* w = manager.show({QStringLiteral("with a button"),
                                   QStringLiteral("t"),
                                   12,
                                   {},
                                   QStringLiteral("確認しました")});
    ASSERT_NE(w->messageButton(), nullptr);
    EXPECT_EQ(w->messageButton()->text(), QStringLiteral("確認しました"));
    // The lower half of the alert: y from kHeight / 2 down to kHeight.
    EXPECT_TRUE(QRect(0, AlertWindow::kHeight / 2, AlertWindow::kWidth, AlertWindow::kHeight / 2)
                    .contains(w->messageButton()->geometry()))
        << "in the lower half, inside the alert";
    EXPECT_EQ(w->messageButton()->focusPolicy(), Qt::NoFocus);

    QSignalSpy seen(&manager, &AlertWindowManager::alertSeen);
    // The spy is made before the click, so it sees only that click's signal.
    manager.advance(kIn);
    click(w->messageButton());
    EXPECT_EQ(w->phase(), Phase::SlidingOut);
    ASSERT_EQ(seen.size(), 1);
    EXPECT_EQ(seen[0][0].value<AlertWindow*>(), w);
    // Closing one alert through its button leaves the others displayed.
    EXPECT_EQ(plain->phase(), Phase::Displayed);
}

TEST_F(AlertWindowManagerTest, RightClickWhileSlidingInSlidesOutFromWhereItIs) {
    AlertWindow* w = raise(QStringLiteral("A"));
    // Half of the slide-in leaves kHeight / 2 in view.
    manager.advance(kIn / 2);
    click(w, Qt::RightButton, QPoint(200, 20));
    EXPECT_EQ(w->phase(), Phase::SlidingOut);
    // The slide-out starts from the current height, not from full height.
    EXPECT_EQ(w->visibleHeight(), AlertWindow::kHeight / 2);
    manager.advance(kOut / 2);
    // Half of kOut is enough, since only half the height is left to hide.
    EXPECT_TRUE(manager.windows().isEmpty());
}

TEST_F(AlertWindowManagerTest, CloseAllDestroysShownAndWaitingAlerts) {
    QList<QPointer<AlertWindow>> raised;
    for (const char* c : {"1", "2", "3", "4", "5"})
        raised.append(raise(QString::fromLatin1(c)));
    manager.advance(kIn);

    // closeAll hides every window, shown or waiting, at once, and each one is deleted later by a
    // deferred delete.
    manager.closeAll();
    EXPECT_TRUE(manager.windows().isEmpty());
    for (const QPointer<AlertWindow>& w : raised)
        EXPECT_FALSE(w->isVisible());
    // Running the deferred deletes clears every QPointer.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    for (const QPointer<AlertWindow>& w : raised)
        EXPECT_TRUE(w.isNull());

    // The waiting ones do not come back; the next alert takes the lowest place.
    AlertWindow* next = raise(QStringLiteral("6"));
    manager.advance(kIn);
    EXPECT_EQ(captions(manager.windows()), QStringList({"6"}));
    // Nothing waiting came back, so the next alert takes slot 0.
    EXPECT_EQ(next->geometry(), manager.slotGeometry(0));
}

TEST_F(AlertWindowManagerTest, DropDownOpensTheOwnersMenuForThatAlert) {
    // Alert "A" gets data 1, so popupMessage must pick B's data and not A's.
    raise(QStringLiteral("A"), 5000, 0, 1);
    AlertWindow* b =
        manager.show(QStringLiteral("[G1] K\u30002025/12/08 12:00:00\u3000S"),
                     QStringLiteral("一行目\r\n二行目"), 7, QStringLiteral("record B"));
    manager.advance(kIn);
    QSignalSpy requested(&manager, &AlertWindowManager::popupRequested);

    click(b->dropDownButton());
    EXPECT_TRUE(menu.isVisible());
    ASSERT_EQ(requested.size(), 1);
    EXPECT_EQ(requested[0][0].value<AlertWindow*>(), b);
    EXPECT_EQ(manager.popupWindow(), b);

    // The owner's "コピー" reads the message of the alert the menu belongs to.
    QString copied;
    QObject::connect(menu.actions().first(), &QAction::triggered,
                     [&] { copied = manager.popupMessage()->text; });
    menu.hide();
    menu.actions().first()->trigger();
    EXPECT_EQ(copied, QStringLiteral("一行目\r\n二行目"));

    const std::optional<AlertMessage> message = manager.popupMessage();
    ASSERT_TRUE(message.has_value());
    EXPECT_EQ(message->caption, QStringLiteral("[G1] K\u30002025/12/08 12:00:00\u3000S"));
    EXPECT_EQ(message->imageIndex, 7);
    EXPECT_EQ(message->data, QVariant(QStringLiteral("record B")));
    EXPECT_EQ(b->currentMessage().text, message->text);

    // Once that alert is gone there is no message to work on.
    b->dismiss();
    manager.advance(kOut);
    // Once the alert is gone, popupWindow is null and popupMessage is empty.
    EXPECT_EQ(manager.popupWindow(), nullptr);
    EXPECT_FALSE(manager.popupMessage().has_value());
}

TEST(AlertWindowManager, DropDownWithoutAMenuOnlyNamesTheAlert) {
    AlertWindowManager manager(nullptr, AlertWindowManager::TimeSource::Manual);
    AlertWindow* w = manager.show(QStringLiteral("A"), QStringLiteral("t"), 0);
    manager.advance(kIn);
    click(w->dropDownButton());
    // Without a menu, the drop-down only records which alert asked for it.
    EXPECT_EQ(manager.popupWindow(), w);
    // With no menu open, nothing holds the countdown.
    EXPECT_FALSE(w->isCountdownHeld());
}

TEST_F(AlertWindowManagerTest, AlertIsAFramelessToolWindowOnTopThatTakesNoFocus) {
    AlertWindow* w = raise(QStringLiteral("A"));
    manager.advance(kIn);
    ASSERT_TRUE(w->isVisible());
    for (const Qt::WindowType flag : {Qt::Tool, Qt::FramelessWindowHint, Qt::WindowStaysOnTopHint,
                                      Qt::WindowDoesNotAcceptFocus})
        EXPECT_TRUE(w->windowFlags().testFlag(flag)) << flag;
    // The alert shows without activating, and none of its buttons takes focus.
    EXPECT_TRUE(w->testAttribute(Qt::WA_ShowWithoutActivating));
    for (const QAbstractButton* button : {w->dropDownButton(), w->pinButton(), w->closeButton()})
        EXPECT_EQ(button->focusPolicy(), Qt::NoFocus);
}

TEST_F(AlertWindowManagerTest, ShowsThePictureOfItsImageIndex) {
    // The picture's middle lies at (26, 51) of the alert.
    for (const int index : {4, 13}) {
        AlertWindow* w = manager.show(QStringLiteral("c"), QString(), index);
        manager.advance(kIn);
        const QImage picture = MessageIcons::message(index).toImage();
        // The alert's pixel (26, 51) must match the icon image's pixel (16, 16).
        EXPECT_EQ(w->grab().toImage().pixel(26, 51), picture.pixel(16, 16)) << index;
        manager.closeAll();
    }
    // For image indexes -1 and 16 nothing is drawn, so (26, 51) shows the same ground as (300,
    // 51).
    for (const int index : {-1, 16}) {
        AlertWindow* w = manager.show(QStringLiteral("c"), QString(), index);
        manager.advance(kIn);
        const QImage shot = w->grab().toImage();
        EXPECT_EQ(shot.pixel(26, 51), shot.pixel(300, 51)) << index; // plain ground
        manager.closeAll();
    }
}

} // namespace
