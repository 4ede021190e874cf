#include "client/shell/MessagePresenter.h"

#include "client/core/ClientLogging.h"
#include "client/core/DeliveryState.h"
#include "common/RecordCodec.h"
#include "platform/errors/Errors.h"
#include "platform/icons/MessageIcons.h"

#include <QGuiApplication>
#include <algorithm>

namespace qelm {
namespace {

// Marks the window alert that sums up many messages.
const QString kSummaryMark = QStringLiteral("summary");
// The action a click on a notification's body invokes.
const QString kDefaultAction = QStringLiteral("default");

AlertContent readableAlert(const QString& record) {
    const auto alert = messageAlert(record);
    if (!alert)
        throw ConversionError(QStringLiteral("'%1' is not a valid integer value")
                                  .arg(csvValue(record, field::Level)));
    return *alert;
}

AlertMessage messageOf(const AlertContent& alert, const QString& record) {
    return {alert.caption, alert.text, alert.image, QVariant(record),
            carriesReadButton(alert.image) ? kReadButtonText : QString()};
}

} // namespace

MessagePresenter::MessagePresenter(AlertWindowManager& windows, NotifierFactory makeNotifier,
                                   bool windowsPlaceable)
    : m_windows(windows)
    , m_makeNotifier(std::move(makeNotifier))
    , m_windowsPlaceable(windowsPlaceable) {
    connect(&m_windows, &AlertWindowManager::alertClicked, this, &MessagePresenter::windowClicked);
    connect(&m_windows, &AlertWindowManager::alertSeen, this, &MessagePresenter::windowSeen);
}

MessagePresenter::~MessagePresenter() = default;

bool MessagePresenter::windowsPlaceableHere() {
    const QString platform = QGuiApplication::platformName();
    if (platform.startsWith(u"wayland"))
        return false;
    // Windows of X11 programs on a Wayland desktop are placed by it, not by themselves.
    return !(platform == u"xcb" && qEnvironmentVariable("XDG_SESSION_TYPE") == u"wayland");
}

bool MessagePresenter::wantsDesktop() const {
    return m_presentation == AlertPresentation::Desktop ||
           (m_presentation == AlertPresentation::Auto && !m_windowsPlaceable);
}

DesktopNotifier* MessagePresenter::notifier() {
    if (!m_notifier && m_makeNotifier) {
        m_notifier = m_makeNotifier();
        if (!m_notifier)
            return nullptr;
        connect(m_notifier.get(), &DesktopNotifier::actionInvoked, this,
                &MessagePresenter::notificationAction);
        connect(m_notifier.get(), &DesktopNotifier::closed, this,
                &MessagePresenter::notificationClosed);
        connect(m_notifier.get(), &DesktopNotifier::failed, this,
                [this](quint64 handle, const QString&) { notificationFailed(handle); });
        connect(m_notifier.get(), &DesktopNotifier::serviceLost, this, &MessagePresenter::fallBack);
        connect(m_notifier.get(), &DesktopNotifier::serviceReturned, this,
                &MessagePresenter::serviceReturned);
    }
    return m_notifier.get();
}

void MessagePresenter::choose(AlertPresentation presentation) {
    m_presentation = presentation;
    const bool wanted = wantsDesktop();
    DesktopNotifier* const service = wanted ? notifier() : nullptr;
    m_style = service && service->available() ? Style::Desktop : Style::Window;
    if (wanted && m_style == Style::Window)
        qCWarning(lcClient) << "no desktop notification service: alerts show in windows";
    qCInfo(lcClient) << "alerts show"
                     << (m_style == Style::Desktop ? "as desktop notifications" : "in windows");
}

void MessagePresenter::showNotice(const AlertContent& alert) {
    present({{alert.caption, alert.text, alert.image, QVariant()}, std::nullopt, false, {}, 1});
}

void MessagePresenter::showMessages(const QStringList& records, MessageBatch batch) {
    if (batch == MessageBatch::Again) {
        for (const QString& record : records)
            present({messageOf(readableAlert(record), record), kAgainDisplayTimeMs, false, {}, 1});
        return;
    }
    const auto showOne = [this](const QString& record) {
        const AlertContent alert = readableAlert(record);
        present({messageOf(alert, record), displayTimeForLevel(alert.image), false, {}, 1});
    };
    if (!DeliveryState::summarise(static_cast<int>(records.size()),
                                  batch == MessageBatch::AfterOutage)) {
        for (const QString& record : records)
            showOne(record);
        return;
    }
    // The important ones first, each with its button; the rest in one summary.
    QStringList folded;
    for (const QString& record : records) {
        const auto alert = messageAlert(record);
        if (alert && carriesReadButton(alert->image))
            showOne(record);
        else
            folded.append(record);
    }
    if (folded.size() == 1) {
        showOne(folded.constFirst());
    } else if (!folded.isEmpty()) {
        const AlertContent summary = summaryOf(folded);
        present({{summary.caption, summary.text, summary.image, kSummaryMark},
                 displayTimeForLevel(summary.image),
                 true,
                 folded,
                 folded.size()});
    }
}

void MessagePresenter::boundQueue(int limit) {
    m_queueLimit = std::max(0, limit);
    m_windows.setQueueLimit(
        limit,
        [](const QList<AlertMessage>& folded) {
            QStringList records;
            for (const AlertMessage& m : folded)
                if (m.data.typeId() == QMetaType::QString && m.data != kSummaryMark)
                    records.append(m.data.toString());
            // Each folded alert counts once (a folded summary too).
            const AlertContent summary = summaryOf(records, folded.size());
            return AlertFold{{summary.caption, summary.text, summary.image, kSummaryMark},
                             displayTimeForLevel(summary.image)};
        },
        [](const AlertMessage& m) { return !m.buttonText.isEmpty() || m.data == kSummaryMark; });
}

AlertContent MessagePresenter::summaryOf(const QStringList& folded,
                                         std::optional<qsizetype> count) {
    QStringList captions;
    int level = 0;
    for (auto it = folded.crbegin(); it != folded.crend(); ++it) {
        const auto alert = messageAlert(*it);
        if (!alert)
            continue;
        if (captions.size() < kSummaryCaptions)
            captions.append(alert->caption);
        level = std::max(level, alert->image);
    }
    const qsizetype total = count.value_or(folded.size());
    const qsizetype rest = total - captions.size();
    if (rest > 0)
        captions.append(QStringLiteral("ほか ") + QString::number(rest) + QStringLiteral("件"));
    // The summary's icon and time are those of the longest-lasting of its messages.
    return {QStringLiteral("未読メッセージ") + QString::number(total) + QStringLiteral("件"),
            captions.join(QStringLiteral("\r\n")), level};
}

void MessagePresenter::present(const Alert& alert) {
    qCInfo(lcClientAlerts).noquote()
        << (alert.summary ? "summary:" : "alert:") << alert.message.caption;
    // Either style: a notice takes the time the last message set.
    if (alert.displayTimeMs)
        m_windows.setDisplayTime(*alert.displayTimeMs);
    if (m_style == Style::Desktop)
        showNotification(alert);
    else
        showWindow(alert);
}

void MessagePresenter::showWindow(const Alert& alert) {
    m_windows.show(alert.message);
}

void MessagePresenter::showNotification(const Alert& alert) {
    const AlertMessage& m = alert.message;
    const bool isMessage = !alert.summary && m.data.typeId() == QMetaType::QString;
    DesktopNotification n;
    n.summary = m.caption;
    n.body = m.text;
    if (m.imageIndex >= 0 && m.imageIndex < MessageIcons::kCount)
        n.image = MessageIcons::drawMessage(m.imageIndex);
    n.urgency = isMessage && carriesReadButton(m.imageIndex)
                    ? DesktopNotification::Urgency::Critical
                    : DesktopNotification::Urgency::Normal;
    n.expireTimeoutMs = m_windows.displayTime();
    if (!m.buttonText.isEmpty())
        n.actions.append({kReadAction, m.buttonText});
    if (alert.summary)
        n.actions.append({kDefaultAction, kHistoryLabel});
    else if (isMessage)
        n.actions.append({kHistoryAction, kHistoryLabel});
    m_notifications.insert(m_notifier->notify(n), alert);
    boundNotifications();
}

void MessagePresenter::boundNotifications() {
    // Room for the summary too; a summary given here never goes over the bound itself.
    if (m_queueLimit <= 0 || m_notifications.size() <= m_queueLimit)
        return;
    const qsizetype excess = m_notifications.size() - m_queueLimit + 1;
    // Handles count up: in their order, oldest first.
    QList<quint64> handles = m_notifications.keys();
    std::sort(handles.begin(), handles.end());
    QList<quint64> folding;
    for (const bool important : {false, true}) {
        for (const quint64 h : handles) {
            if (folding.size() < excess && !folding.contains(h) &&
                m_notifications.value(h).message.buttonText.isEmpty() != important)
                folding.append(h);
        }
    }
    // Earlier summaries hold older messages than those still shown: theirs come first.
    QStringList summed;
    QStringList records;
    qsizetype count = 0;
    for (const quint64 h : folding) {
        const Alert alert = m_notifications.take(h);
        m_notifier->close(h);
        count += alert.count;
        if (alert.summary)
            summed += alert.folded;
        else if (const auto record = recordOf(alert))
            records.append(*record);
    }
    summed += records;
    const AlertContent summary = summaryOf(summed, count);
    present({{summary.caption, summary.text, summary.image, kSummaryMark},
             displayTimeForLevel(summary.image),
             true,
             summed,
             count});
}

void MessagePresenter::windowClicked(AlertWindow* window) {
    if (window->currentMessage().data == kSummaryMark)
        Q_EMIT historyRequested();
}

void MessagePresenter::windowSeen(AlertWindow* window) {
    // Only message alerts carry their record; the summary and the notices not.
    const QVariant& data = window->currentMessage().data;
    if (data.typeId() == QMetaType::QString && data != kSummaryMark)
        Q_EMIT seen(data.toString());
}

std::optional<MessagePresenter::Alert> MessagePresenter::takeNotification(quint64 handle) {
    const auto it = m_notifications.constFind(handle);
    if (it == m_notifications.cend())
        return std::nullopt; // another program's, or one already answered for
    Alert alert = *it;
    m_notifications.erase(it);
    return alert;
}

std::optional<QString> MessagePresenter::recordOf(const Alert& alert) {
    const QVariant& data = alert.message.data;
    if (alert.summary || data.typeId() != QMetaType::QString)
        return std::nullopt;
    return data.toString();
}

void MessagePresenter::notificationAction(quint64 handle, const QString& key) {
    const auto alert = takeNotification(handle);
    if (!alert)
        return;
    if (const auto record = recordOf(*alert))
        Q_EMIT seen(*record);
    if (key == kHistoryAction || (alert->summary && key == kDefaultAction))
        Q_EMIT historyRequested();
}

void MessagePresenter::notificationClosed(quint64 handle, DesktopNotifier::CloseReason reason) {
    const auto alert = takeNotification(handle);
    // Dismissed by the user: seen. Expired or taken back: not.
    if (alert && reason == DesktopNotifier::CloseReason::Dismissed)
        if (const auto record = recordOf(*alert))
            Q_EMIT seen(*record);
}

void MessagePresenter::notificationFailed(quint64 handle) {
    if (const auto alert = takeNotification(handle)) {
        fallBack();
        showWindow(*alert); // not lost: shown in a window instead
    }
}

void MessagePresenter::fallBack() {
    if (m_style != Style::Desktop)
        return;
    m_style = Style::Window;
    if (!std::exchange(m_fallbackSaid, true))
        qCWarning(lcClient) << "the desktop notification service is gone: alerts show in windows";
}

void MessagePresenter::withdrawAll() {
    for (auto it = m_notifications.cbegin(); it != m_notifications.cend(); ++it)
        m_notifier->close(it.key());
    m_notifications.clear();
}

void MessagePresenter::serviceReturned() {
    if (wantsDesktop() && m_style == Style::Window && m_notifier && m_notifier->available()) {
        m_style = Style::Desktop;
        qCInfo(lcClient) << "the desktop notification service is back: alerts show there";
    }
}

} // namespace qelm
