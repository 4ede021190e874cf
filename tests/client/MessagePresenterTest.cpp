/*
 * Checks MessagePresenter, which shows records either in alert windows kept by an
 * AlertWindowManager or as desktop notifications through a DBusNotifier. Window tests run the
 * manager on a manual clock; desktop tests start a private session bus with a notification service
 * of their own, whose record of notifications and closes they read and whose actions and closes
 * they invoke. Together they cover how a batch splits into important messages, single ones and a
 * summary, when seen and historyRequested fire, the bound on open notifications, withdrawal,
 * falling back to windows when the service leaves, and which style is chosen.
 */
#include "client/shell/MessagePresenter.h"

#include "common/RecordCodec.h"
#include "platform/errors/Errors.h"
#include "platform/notifications/DBusNotifier.h"
#include "tests/support/CapturedMessages.h"
#include "tests/support/NotificationService.h"
#include "tests/support/TestFiles.h"

#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

using namespace qelm;
using test::u;

namespace {

// A record of group 営業 at 12:00:`second` with `level`; its keyword names it.
QString record(int level, int second, const char* text = "本文") {
    // Seconds are padded to two digits in the time but not in the keyword.
    return tabJoin({kRecordMarker, u("2025/12/08 12:00:%1").arg(second, 2, 10, QChar(u'0')), u("1"),
                    u(text), u("営業"), u("k%1").arg(second), QString::number(level), u("42"),
                    u("PC01"), QString(), QString(), u("山田")},
                   TabMode::Loose);
}

QString captionOf(int second) {
    // The caption expected for that record: second 7 gives keyword k7 and time 12:00:07.
    return u("[営業] k%1\u30002025/12/08 12:00:%2\u3000山田")
        .arg(second)
        .arg(second, 2, 10, QChar(u'0'));
}

// Records at seconds 0, 1, ... with these levels.
QStringList records(std::initializer_list<int> levels) {
    QStringList out;
    // Seconds follow the list, so each record's second is its index.
    int second = 0;
    for (const int level : levels)
        out << record(level, second++);
    return out;
}

// What an alert window shows: its caption, its text, whether it has the read button.
struct Shown {
    QString caption;
    QString text;
    bool readButton = false;
    bool operator==(const Shown&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Shown& s) {
    return os << s.caption.toStdString() << " | " << s.text.toStdString()
              << (s.readButton ? " [確認しました]" : "");
}

std::vector<Shown> shown(const AlertWindowManager& windows) {
    std::vector<Shown> out;
    for (const AlertWindow* w : windows.windows())
        out.push_back(
            {w->currentMessage().caption, w->currentMessage().text, w->messageButton() != nullptr});
    return out;
}

Shown messageShown(int second, bool important) {
    // Important messages, level 12 and above here, carry the read button.
    return {captionOf(second), u("本文"), important};
}

} // namespace

TEST(MessagePresenter, AfterAnOutageManyMessagesAreSummedUpButImportantOnesStandAlone) {
    const auto summary = [](int count, std::initializer_list<int> newest, int more) {
        // The caption counts the messages; the text lists the newest captions, CR LF apart, then
        // the count of the rest.
        QStringList lines;
        for (const int second : newest)
            lines << captionOf(second);
        if (more > 0)
            lines << u("ほか %1件").arg(more);
        return Shown{u("未読メッセージ%1件").arg(count), lines.join(u("\r\n")), false};
    };
    struct Case {
        const char* name;
        QStringList records;
        MessageBatch batch;
        std::vector<Shown> expected;
    };
    // Six or more after an outage are summarised. Levels 12, 15 and 13 at seconds 1, 3 and 7 stand
    // alone first, and the other five fold into a summary of the newest three and two more. Five
    // important records leave one plain record, which is shown on its own.
    const Case cases[] = {
        {"five after an outage: each its own",
         records({3, 3, 3, 3, 3}),
         MessageBatch::AfterOutage,
         {messageShown(0, false), messageShown(1, false), messageShown(2, false),
          messageShown(3, false), messageShown(4, false)}},
        {"eight: the newest three and the count of the rest",
         records({0, 1, 2, 3, 4, 5, 6, 11}),
         MessageBatch::AfterOutage,
         {summary(8, {7, 6, 5}, 5)}},
        {"important ones first, each with its button",
         records({3, 12, 3, 15, 3, 3, 3, 13}),
         MessageBatch::AfterOutage,
         {messageShown(1, true), messageShown(3, true), messageShown(7, true),
          summary(5, {6, 5, 4}, 2)}},
        {"a single one left is no summary",
         records({12, 12, 12, 12, 12, 3}),
         MessageBatch::AfterOutage,
         {messageShown(0, true), messageShown(1, true), messageShown(2, true),
          messageShown(3, true), messageShown(4, true), messageShown(5, false)}},
        {"no outage: no summary",
         records({3, 3, 3, 3, 3, 3}),
         MessageBatch::New,
         {messageShown(0, false), messageShown(1, false), messageShown(2, false),
          messageShown(3, false), messageShown(4, false), messageShown(5, false)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The manual clock keeps windows from closing before they are read.
        AlertWindowManager windows(nullptr, AlertWindowManager::TimeSource::Manual);
        // No notifier factory and placeable windows, so Auto chooses windows.
        MessagePresenter presenter(windows, {}, true);
        presenter.choose(AlertPresentation::Auto);
        presenter.showMessages(c.records, c.batch);
        EXPECT_EQ(shown(windows), c.expected);
    }
}

TEST(MessagePresenter, ASummaryLastsAsItsLongestMessageAndAClickAsksForTheHistory) {
    AlertWindowManager windows(nullptr, AlertWindowManager::TimeSource::Manual);
    MessagePresenter presenter(windows, {}, true);
    presenter.choose(AlertPresentation::Window);
    QSignalSpy history(&presenter, &MessagePresenter::historyRequested);
    QSignalSpy seen(&presenter, &MessagePresenter::seen);
    presenter.showMessages(records({0, 0, 11, 0, 0, 0}), MessageBatch::AfterOutage);
    ASSERT_EQ(windows.windows().size(), 1);
    AlertWindow* summary = windows.windows().constFirst();
    // The longest display time among the levels, that of level 11; level 0 alone would give 10000.
    EXPECT_EQ(summary->timing().displayTime, 180000);
    EXPECT_EQ(summary->currentMessage().imageIndex, 11);
    // The click comes after the window's show time has passed on the manual clock.
    windows.advance(AlertWindowManager::kShowDuration);
    QTest::mouseClick(summary, Qt::LeftButton);
    EXPECT_EQ(history.size(), 1);
    EXPECT_TRUE(seen.isEmpty()) << "a summary acknowledges none of its messages";
}

TEST(MessagePresenter, AReadableLevelIsNeededAndTheOnesBeforeAreShown) {
    AlertWindowManager windows(nullptr, AlertWindowManager::TimeSource::Manual);
    MessagePresenter presenter(windows, {}, true);
    QStringList list = records({3, 3});
    // The inserted record has a level that is not a number.
    list.insert(1, tabJoin({kRecordMarker, u("2025/12/08 12:00:09"), u("1"), u("x"), u("営業"),
                            QString(), u("x"), u("1")},
                           TabMode::Loose));
    EXPECT_THROW(presenter.showMessages(list, MessageBatch::New), ConversionError);
    // The record before it was shown already; the one after it is not reached.
    EXPECT_EQ(windows.windows().size(), 1);
}

// The desktop's notification service on a bus of the test's own.
class DesktopPresenterTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(bus.address().isEmpty()) << "dbus-daemon did not start";
        // SetUp stops each desktop test at once when the bus or service is missing.
        ASSERT_TRUE(service->registered());
    }
    MessagePresenter& create(AlertPresentation presentation, bool windowsPlaceable = false) {
        // Each call replaces the presenter; its notifier connects to the private bus as "client".
        presenter = std::make_unique<MessagePresenter>(
            windows,
            [this] {
                return std::make_unique<DBusNotifier>(u("Qelm"), u("qelmClient"),
                                                      bus.connect(u("client")));
            },
            windowsPlaceable);
        presenter->choose(presentation);
        return *presenter;
    }
    // Waits for the service to hold `count` notifications.
    bool notified(qsizetype count) {
        return QTest::qWaitFor([&] { return service->notifications().size() >= count; }, 5000);
    }

    test::PrivateSessionBus bus;
    std::unique_ptr<test::NotificationService> service =
        std::make_unique<test::NotificationService>(
            bus.address(), QStringList{u("actions"), u("body"), u("body-markup")});
    AlertWindowManager windows{nullptr, AlertWindowManager::TimeSource::Manual};
    std::unique_ptr<MessagePresenter> presenter;
};

TEST_F(DesktopPresenterTest, AMessageBecomesANotificationWithItsCaptionUrgencyTimeAndActions) {
    MessagePresenter& p = create(AlertPresentation::Desktop);
    ASSERT_EQ(p.style(), MessagePresenter::Style::Desktop);
    // The important record carries a form feed and markup characters in its text.
    p.showMessages({record(12, 0, "一行目\f<b>&二行目"), record(3, 1)}, MessageBatch::New);
    p.showNotice({u("許可エラーです。"), u("システム管理者に連絡してください"), 14});
    ASSERT_TRUE(notified(3));
    EXPECT_TRUE(windows.windows().isEmpty());

    const QList<test::NotificationService::Notification> n = service->notifications();
    EXPECT_EQ(n[0].appName, u("Qelm"));
    EXPECT_EQ(n[0].desktopEntry, u("qelmClient"));
    EXPECT_EQ(n[0].summary, captionOf(0));
    EXPECT_EQ(n[0].body, u("一行目\n&lt;b&gt;&amp;二行目")) << "the service reads markup";
    // Urgency 2 and an hour's timeout for level 12, as its display time; level 3 gets 1 and
    // 180000.
    EXPECT_EQ(n[0].urgency, 2);
    EXPECT_EQ(n[0].expireTimeout, 3600000);
    EXPECT_EQ(n[0].imageSize, QSize(32, 32));
    // Actions come as pairs of key and label.
    EXPECT_EQ(n[0].actions,
              (QStringList{u("read"), u("確認しました"), u("history"), u("履歴表示")}));
    EXPECT_EQ(n[1].urgency, 1);
    EXPECT_EQ(n[1].expireTimeout, 180000);
    EXPECT_EQ(n[1].actions, (QStringList{u("history"), u("履歴表示")}));
    EXPECT_EQ(n[2].urgency, 1) << "a notice is no important message";
    EXPECT_EQ(n[2].expireTimeout, 180000) << "the time the last message set";
    EXPECT_TRUE(n[2].actions.isEmpty());
}

TEST_F(DesktopPresenterTest, ActionsAndTheUsersDismissalAreSeenExpiryAndTakingBackAreNot) {
    MessagePresenter& p = create(AlertPresentation::Auto);
    // Auto with windows that cannot be placed chooses the desktop.
    ASSERT_EQ(p.style(), MessagePresenter::Style::Desktop) << "windows cannot place themselves";
    QSignalSpy seen(&p, &MessagePresenter::seen);
    QSignalSpy history(&p, &MessagePresenter::historyRequested);
    const QStringList list = records({12, 3, 3, 3, 0});
    p.showMessages(list, MessageBatch::New);
    ASSERT_TRUE(notified(5));
    const QList<test::NotificationService::Notification> n = service->notifications();

    service->invokeAction(n[0].id, u("read"));
    service->close(n[0].id, 2); // a service closes what was acted on: seen once only
    // Close reasons: 2 dismissed by the user, 1 expired, 3 taken back by a call.
    service->close(n[1].id, 2);
    service->close(n[2].id, 1);
    service->close(n[3].id, 3);
    // The history action also counts as seen for its record.
    service->invokeAction(n[4].id, u("history"));
    // An id the presenter never sent adds nothing.
    service->invokeAction(12345, u("read")); // another program's notification
    // The history request is waited for as the last of the calls.
    ASSERT_TRUE(QTest::qWaitFor([&] { return history.size() == 1; }, 5000));
    QStringList seenRecords;
    for (const QList<QVariant>& args : seen)
        seenRecords << args.at(0).toString();
    // n[0] once for read and dismissal, n[1] dismissed, n[4] through history; the expired n[2] and
    // taken-back n[3] are not seen.
    EXPECT_EQ(seenRecords, (QStringList{list[0], list[1], list[4]}));
}

// The service's signal can reach the client before its answer naming the notification's id.
TEST_F(DesktopPresenterTest, ADismissalThatOvertakesTheServicesAnswerIsStillSeen) {
    MessagePresenter& p = create(AlertPresentation::Desktop);
    QSignalSpy seen(&p, &MessagePresenter::seen);
    // The service closes each notification as dismissed the moment it arrives, before its answer.
    service->closeOnArrival(2);
    const QString important = record(12, 0);
    p.showMessages({important}, MessageBatch::New);
    ASSERT_TRUE(QTest::qWaitFor([&] { return seen.size() == 1; }, 5000));
    EXPECT_EQ(seen.at(0).at(0).toString(), important);
}

TEST_F(DesktopPresenterTest, TheSummaryOpensTheHistoryOnAClickAndAcknowledgesNothing) {
    MessagePresenter& p = create(AlertPresentation::Desktop);
    QSignalSpy seen(&p, &MessagePresenter::seen);
    QSignalSpy history(&p, &MessagePresenter::historyRequested);
    // One important record at second 2; the other six exceed five after an outage and are
    // summarised.
    p.showMessages(records({3, 3, 12, 3, 3, 3, 3}), MessageBatch::AfterOutage);
    ASSERT_TRUE(notified(2));
    const QList<test::NotificationService::Notification> n = service->notifications();
    EXPECT_EQ(n[0].summary, captionOf(2));
    EXPECT_EQ(n[0].urgency, 2);
    EXPECT_EQ(n[1].summary, u("未読メッセージ6件"));
    EXPECT_EQ(n[1].body,
              captionOf(6) + u("\n") + captionOf(5) + u("\n") + captionOf(4) + u("\nほか 3件"));
    EXPECT_EQ(n[1].urgency, 1);
    // The summary offers only the default action, labelled as the history.
    EXPECT_EQ(n[1].actions, (QStringList{u("default"), u("履歴表示")}));

    service->invokeAction(n[1].id, u("default"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return history.size() == 1; }, 5000));
    EXPECT_TRUE(seen.isEmpty());
}

// A flood of messages leaves at most as many notifications on the desktop as the window
// queue may hold: the oldest without a button, and the summary before, fold into a new
// summary; the important ones stay.
TEST_F(DesktopPresenterTest, AFloodOfNotificationsFoldsIntoOneSummaryKeepingImportantOnes) {
    MessagePresenter& p = create(AlertPresentation::Desktop);
    // At most four notifications may stay open.
    p.boundQueue(4);
    QSignalSpy seen(&p, &MessagePresenter::seen);
    p.showMessages(records({3, 12, 3, 3, 13, 3, 3, 3}), MessageBatch::New);
    // Eight messages and four summaries given; eight taken back.
    ASSERT_TRUE(notified(12));
    ASSERT_TRUE(QTest::qWaitFor([&] { return service->closedByCaller().size() >= 8; }, 5000));
    QStringList open;
    for (const test::NotificationService::Notification& n : service->notifications()) {
        if (!service->closedByCaller().contains(n.id))
            open << n.summary;
    }
    // Seconds 1 and 4 are important and stay, with the newest plain one and one summary: four, the
    // bound. The summary holds seconds 0, 2, 3, 5 and 6.
    EXPECT_EQ(open,
              (QStringList{captionOf(1), captionOf(4), captionOf(7), u("未読メッセージ5件")}));
    EXPECT_EQ(service->notifications().constLast().body,
              captionOf(6) + u("\n") + captionOf(5) + u("\n") + captionOf(3) + u("\nほか 2件"));
    EXPECT_TRUE(seen.isEmpty()) << "taken back, not seen";
}

TEST_F(DesktopPresenterTest, AtTheEndItsNotificationsAreTakenBackUnseen) {
    MessagePresenter& p = create(AlertPresentation::Desktop);
    QSignalSpy seen(&p, &MessagePresenter::seen);
    p.showMessages(records({12, 3}), MessageBatch::New);
    ASSERT_TRUE(notified(2));
    const QList<test::NotificationService::Notification> n = service->notifications();
    // The plain record is dismissed by the user and so seen.
    service->close(n[1].id, 2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return seen.size() == 1; }, 5000));

    p.withdrawAll();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !service->closedByCaller().isEmpty(); }, 5000));
    EXPECT_EQ(service->closedByCaller(), QList<uint>{n[0].id}) << "only the one still shown";
    // The service told of that close (reason 3) before it tells of a later dismissal.
    const QString later = record(3, 9);
    p.showMessages({later}, MessageBatch::New);
    ASSERT_TRUE(notified(3));
    // This dismissal must be matched to the later record, not to the one taken back.
    service->close(service->notifications().at(2).id, 2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return seen.size() == 2; }, 5000));
    EXPECT_EQ(seen.at(1).at(0).toString(), later);
}

TEST_F(DesktopPresenterTest, WithoutTheServiceAlertsFallBackToWindowsSaidOnceAndReturnWithIt) {
    // Captures the warnings logged during the test.
    test::CapturedMessages warnings;
    MessagePresenter& p = create(AlertPresentation::Desktop);
    // The service leaves the bus; the presenter notices on its own and turns to windows.
    service->leave();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return p.style() == MessagePresenter::Style::Window; }, 5000));
    p.showMessages({record(3, 0)}, MessageBatch::New);
    EXPECT_EQ(windows.windows().size(), 1) << "shown in a window, not lost";
    EXPECT_EQ(warnings.lines().filter(u("gone")).size(), 1);

    ASSERT_TRUE(service->comeBack());
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return p.style() == MessagePresenter::Style::Desktop; }, 5000));
    p.showMessages({record(3, 1)}, MessageBatch::New);
    ASSERT_TRUE(notified(1));
    // The notification went to the desktop; the earlier window is still the only one.
    EXPECT_EQ(windows.windows().size(), 1);
}

TEST_F(DesktopPresenterTest, TheStyleFollowsTheSettingAndWhereWindowsCanBePlaced) {
    struct Case {
        AlertPresentation presentation;
        bool windowsPlaceable;
        bool serviceThere;
        MessagePresenter::Style style;
    };
    using S = MessagePresenter::Style;
    // Auto gives windows when they can be placed, otherwise the desktop if the service is there;
    // Window always gives windows; Desktop gives the desktop while the service is there and
    // windows without it.
    const Case cases[] = {
        {AlertPresentation::Auto, true, true, S::Window},
        {AlertPresentation::Auto, false, true, S::Desktop},
        {AlertPresentation::Auto, false, false, S::Window},
        {AlertPresentation::Window, false, true, S::Window},
        {AlertPresentation::Desktop, true, true, S::Desktop},
        {AlertPresentation::Desktop, true, false, S::Window},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << static_cast<int>(c.presentation) << c.windowsPlaceable << c.serviceThere);
        // The service is moved only when the case needs it; create replaces the presenter each
        // time.
        if (c.serviceThere != service->registered())
            c.serviceThere ? (void)service->comeBack() : service->leave();
        EXPECT_EQ(create(c.presentation, c.windowsPlaceable).style(), c.style);
    }
}
