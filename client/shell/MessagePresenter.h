#pragma once

#include "client/core/ClientSettings.h"
#include "client/shell/ClientView.h"
#include "platform/alerts/AlertWindowManager.h"
#include "platform/notifications/DesktopNotifier.h"

#include <QHash>
#include <QObject>
#include <functional>
#include <memory>

namespace qelm {

// Turns message records and connection notices into alerts, in one of two styles: the
// client's own alert windows, or notifications of the desktop's notification service.
//
// Records given after an outage, more than DeliveryState::kSummaryAbove at once, are folded
// into one summary alert ("未読メッセージN件": the newest three captions, "ほか N件" for the
// rest; a click opens the history), except those of levels 12 to 15, which keep an alert of
// their own with 確認しました. Seeing a message's alert (its close button, a click, its
// button; for a notification an action or the user's dismissal, not an expiry) emits seen()
// with its record.
//
// Style: AlertPresentation::Window always windows; Desktop notifications while the service
// is there; Auto notifications where windows cannot place themselves (`windowsPlaceable`
// false: a Wayland session) and the service is there, else windows. When the service goes
// away, alerts fall back to windows (said once in qelm.client) and return when it does.
class MessagePresenter final : public QObject {
    Q_OBJECT
public:
    enum class Style { Window, Desktop };
    using NotifierFactory = std::function<std::unique_ptr<DesktopNotifier>()>;

    static constexpr int kSummaryCaptions = 3;
    static constexpr int kAgainDisplayTimeMs = 10000;
    static inline const QString kReadAction = QStringLiteral("read");
    static inline const QString kHistoryAction = QStringLiteral("history");
    static inline const QString kHistoryLabel = QStringLiteral("履歴表示");

    // `windows` outlives the presenter; `makeNotifier` is asked once, when a style first
    // needs the service.
    MessagePresenter(AlertWindowManager& windows, NotifierFactory makeNotifier,
                     bool windowsPlaceable);
    ~MessagePresenter() override;

    // The style for the setting, worked out now (asks for the service where it may be used).
    void choose(AlertPresentation presentation);
    Style style() const { return m_style; }

    void showNotice(const AlertContent& alert);
    // Takes back every notification still on the desktop (the program ends: their actions
    // would reach no one); none of them counts as seen.
    void withdrawAll();
    // As ClientView::showMessages.
    void showMessages(const QStringList& records, MessageBatch batch);

    // At most `limit` window alerts wait; beyond it the oldest fold into one waiting summary
    // alert, messages with a button and summaries last of all. Notifications on the desktop
    // are bounded alike: beyond `limit`, the oldest without a button (an earlier summary
    // too) are taken back and fold into one summary notification; those of levels 12 to 15
    // go last.
    void boundQueue(int limit);

    // The summary alert of `folded` records (oldest first): its caption counts them (or gives
    // `count`, where it stands for more alerts than records), its text lists the captions of
    // the newest kSummaryCaptions, newest first, then "ほか N件" for the rest of the count.
    static AlertContent summaryOf(const QStringList& folded,
                                  std::optional<qsizetype> count = std::nullopt);

    // Where alert windows can place themselves: not on a Wayland session.
    static bool windowsPlaceableHere();

Q_SIGNALS:
    // The user has seen the alert of `record`.
    void seen(const QString& record);
    // A summary was clicked, or 履歴表示 chosen on a notification.
    void historyRequested();

private:
    struct Alert {
        AlertMessage message;
        std::optional<int> displayTimeMs; // nullopt: the time last set (notices)
        bool summary = false;
        // For a summary notification: the records it sums up (oldest first) and the number
        // of alerts it stands for.
        QStringList folded;
        qsizetype count = 1;
    };

    void present(const Alert& alert);
    void showWindow(const Alert& alert);
    void showNotification(const Alert& alert);
    void windowClicked(AlertWindow* window);
    void windowSeen(AlertWindow* window);
    // The notification of `handle`, forgotten; nullopt when it is none of the open ones.
    std::optional<Alert> takeNotification(quint64 handle);
    // The record of a message's alert; nullopt for a summary or a notice.
    static std::optional<QString> recordOf(const Alert& alert);
    void notificationAction(quint64 handle, const QString& key);
    void notificationClosed(quint64 handle, DesktopNotifier::CloseReason reason);
    void notificationFailed(quint64 handle);
    // Folds the oldest notifications into a summary while more than m_queueLimit are on the
    // desktop.
    void boundNotifications();
    // Windows from now on (the service is gone), said once.
    void fallBack();
    void serviceReturned();
    DesktopNotifier* notifier();
    bool wantsDesktop() const;

    AlertWindowManager& m_windows;
    NotifierFactory m_makeNotifier;
    std::unique_ptr<DesktopNotifier> m_notifier;
    bool m_windowsPlaceable;
    AlertPresentation m_presentation = AlertPresentation::Window;
    Style m_style = Style::Window;
    bool m_fallbackSaid = false;
    QHash<quint64, Alert> m_notifications; // on the desktop, by the notifier's handle
    int m_queueLimit = 0;                  // 0: no bound
};

} // namespace qelm
