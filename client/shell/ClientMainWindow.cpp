/*
 * Builds and runs the client's hidden main window. The constructor sets up the dialogs, the two
 * remote-call threads, the client logic, the controller, the alert manager and the presenter, then
 * connects the tray menus, timers and application signals. FormCreate starts maintenance, shows
 * the tray and hands start-up to the controller; after that, a wait for the quarter-minute
 * boundary leads to the polling timer. Tray entries open or toggle the three client windows, and
 * the controller's ClientView calls pass to the presenter, tray and dialogs. closeEvent ends the
 * client once: alerts are withdrawn, the controller ends, and ended() is emitted.
 */
#include "client/shell/ClientMainWindow.h"

#include "client/core/ClientLogging.h"
#include "platform/dialogs/Dialogs.h"
#include "platform/icons/MessageIcons.h"
#include "platform/notifications/DBusNotifier.h"

#include <QClipboard>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QScreen>
#include <algorithm>
#include <climits>
#include <utility>
#if QT_CONFIG(sessionmanager)
#include <QSessionManager>
#endif

namespace qelm {
namespace {

Q_LOGGING_CATEGORY(lcClientWindows, "qelm.client.windows")

// The name the desktop file is installed under, without ".desktop".
const QString kDesktopEntry = QStringLiteral("qelmClient");

// This is the notifier factory MessagePresenter receives when Options gives none; the notifier
// names the installed desktop entry.
std::unique_ptr<DesktopNotifier> sessionNotifier() {
    return std::make_unique<DBusNotifier>(QStringLiteral("Qelm"), kDesktopEntry);
}

} // namespace

// Members initialize in declaration order, and these initializers rely on it. m_clock reads
// m_options after the options are moved in. m_dialogs takes m_ownDialogs, which is made only when
// Options gives no dialogs. m_logic and m_controller take the two threads built just before them.
Tfm_Main::Tfm_Main(Options options)
    : m_options(std::move(options))
    , m_clock(*m_options.clock)
    , m_ownDialogs(m_options.dialogs ? nullptr : std::make_unique<MessageBoxDialogs>())
    , m_dialogs(m_options.dialogs ? m_options.dialogs : m_ownDialogs.get())
    , m_calls(QStringLiteral("qelm-calls"))
    , m_waits(QStringLiteral("qelm-waits"))
    , m_logic(m_calls, m_options.iniPath, m_clock, *m_options.host)
    , m_controller(m_logic, m_calls, m_waits, *this, m_clock)
    , m_alerts(nullptr, m_options.alertTime)
    , m_presenter(m_alerts, m_options.notifier ? m_options.notifier : sessionNotifier,
                  m_options.windowsPlaceable.value_or(MessagePresenter::windowsPlaceableHere())) {
    setWindowTitle(QStringLiteral("qelmClient"));
    m_logic.setSharedSettings(m_options.sharedSettings);
    buildMenus();

    m_alerts.setDisplayTime(ClientController::kDefaultDisplayTimeMs);
    m_alerts.setPopupMenu(&m_popupMenu2);
    // A flood of alerts folds into a summary; important ones and summaries are kept first.
    m_presenter.boundQueue(kMaxWaitingAlerts);
    connect(&m_presenter, &MessagePresenter::historyRequested, this, &Tfm_Main::historyRequested);
    // Every alert the user has seen goes to the controller's acknowledge, which tells the server
    // off this thread.
    connect(&m_presenter, &MessagePresenter::seen, &m_controller, &ClientController::acknowledge);
    // The filter is installed only if the windows category logs info when the window is built;
    // turning the category on later installs nothing.
    if (lcClientWindows().isInfoEnabled())
        qApp->installEventFilter(this);

    m_tray.setIcon(MessageIcons::trayIcon(MessageIcons::TrayNormal));
    m_tray.setContextMenu(&m_popupMenu1);

    connect(&m_timer1, &QTimer::timeout, this, &Tfm_Main::Timer1Timer);
    // Precise timers keep the polls on the quarter-minute boundaries.
    m_timer2.setTimerType(Qt::PreciseTimer);
    connect(&m_timer2, &QTimer::timeout, this, &Tfm_Main::Timer2Timer);
    m_checkWait.setSingleShot(true);
    m_checkWait.setTimerType(Qt::PreciseTimer);
    connect(&m_checkWait, &QTimer::timeout, this, &Tfm_Main::startPollingTimer);

    m_trayGrace.setSingleShot(true);
    connect(&m_trayGrace, &QTimer::timeout, this, &Tfm_Main::trayGraceOver);

    // umMyMessage closes all alerts on any application state other than active.
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, &Tfm_Main::umMyMessage);
#if QT_CONFIG(sessionmanager)
    connect(qGuiApp, &QGuiApplication::commitDataRequest, this,
            [this](QSessionManager&) { WMQueryEndSession(); });
#endif
}

Tfm_Main::~Tfm_Main() = default;

void Tfm_Main::buildMenus() {
    m_popupMenu1.setObjectName(QStringLiteral("PopupMenu1"));
    const auto add = [this](const char* name, const char* caption, void (Tfm_Main::*handler)()) {
        QAction* action = m_popupMenu1.addAction(QString::fromUtf8(caption));
        action->setObjectName(QString::fromLatin1(name));
        connect(action, &QAction::triggered, this, handler);
        return action;
    };
    m_n6 = add("N6", "再表示 [1時間]", &Tfm_Main::N6Click);
    m_n1 = add("N1", "履歴表示", &Tfm_Main::N1Click);
    m_n2 = add("N2", "メッセージ送信", &Tfm_Main::N2Click);
    add("N3", "設定", &Tfm_Main::N3Click);
    add("N4", "終了", &Tfm_Main::N4Click);

    m_popupMenu2.setObjectName(QStringLiteral("PopupMenu2"));
    m_n5 = m_popupMenu2.addAction(QStringLiteral("コピー"));
    m_n5->setObjectName(QStringLiteral("N5"));
    connect(m_n5, &QAction::triggered, this, &Tfm_Main::N5Click);
}

void Tfm_Main::FormCreate() {
    sch_backup();
    m_tray.setToolTip(ConnectionStatus::kToolTipName);
    // Shown also where no tray exists yet: on a desktop the icon appears once one does.
    // Platforms without a desktop have no tray to wait for.
    const QString platform = QGuiApplication::platformName();
    // Offscreen and minimal count as no desktop: the tray is not shown and no tray check is
    // installed, so the grace timer starts only if Options gave a check.
    const bool desktop = platform != u"offscreen" && platform != u"minimal";
    if (desktop)
        m_tray.show();
    if (!m_options.trayAvailable && desktop)
        m_options.trayAvailable = [] {
            return QSystemTrayIcon::isSystemTrayAvailable();
        };
    // The grace starts only when a check exists and finds no tray now; trayGraceOver asks again
    // before telling the user.
    if (m_options.trayAvailable && !m_options.trayAvailable())
        m_trayGrace.start(kTrayGraceMs);
    // A first start means neither the user's ini file nor any shared settings file exists;
    // startConnectionKnown uses this flag up.
    m_firstStart = !QFileInfo::exists(m_options.iniPath) &&
                   std::none_of(m_options.sharedSettings.begin(), m_options.sharedSettings.end(),
                                [](const QString& path) { return QFileInfo::exists(path); });
    const bool started = m_controller.startUp();
    // The settings are read: alerts take the style they name.
    m_presenter.choose(m_logic.alertPresentation());
    // Polling is scheduled only when startUp reported that it went on past the steps before the
    // connection.
    if (started)
        sch_checkMsg();
}

void Tfm_Main::setWindows(const ClientWindows& windows) {
    m_windows = windows;
    // Exchanging the flag clears it, so the deferred first-start settings window opens at most
    // once.
    if (std::exchange(m_settingsOwed, false))
        openWindow(TrayWindowKind::Settings);
}

void Tfm_Main::trayGraceOver() {
    if (m_options.trayAvailable && m_options.trayAvailable())
        return;
    qCWarning(lcClient).noquote() << "no system tray:" << kNoTrayNotice;
    m_dialogs->information(nullptr, kNoTrayNotice);
}

void Tfm_Main::startConnectionKnown(bool reached) {
    // The flag is cleared on the first result, whether or not the server was reached. So only the
    // first connection result of a first start can open the settings window.
    const bool firstStart = std::exchange(m_firstStart, false);
    if (reached || !firstStart)
        return;
    qCInfo(lcClient) << "first start without settings and without a server: the settings "
                        "window opens";
    if (m_windows.config)
        openWindow(TrayWindowKind::Settings);
    else
        m_settingsOwed = true;
}

void Tfm_Main::sch_backup() {
    m_timer1.start(ClientController::kMaintenanceIntervalMs);
}

void Tfm_Main::Timer1Timer() {
    m_controller.maintenance();
}

void Tfm_Main::sch_checkMsg() {
    // The delay runs from the current time to the next quarter-minute boundary; when it fires,
    // startPollingTimer runs.
    m_checkWait.start(quarterMinuteWaitMs(m_clock.now().time()));
}

void Tfm_Main::startPollingTimer() {
    // cc_CheckInterval is in seconds and is widened before multiplying, so large values cannot
    // overflow int. For example, 30 gives 30000 ms. The result is clamped to INT_MAX because
    // QTimer takes an int.
    const qint64 interval = qint64{m_logic.cc_CheckInterval} * kCheckIntervalUnitMs;
    if (interval <= 0)
        return;
    m_timer2.start(static_cast<int>(std::min<qint64>(interval, INT_MAX)));
}

void Tfm_Main::Timer2Timer() {
    m_controller.timerTick();
}

void Tfm_Main::N6Click() {
    m_controller.reShow();
}

void Tfm_Main::N1Click() {
    toggle(m_windows.msgList, TrayWindowKind::History);
}

void Tfm_Main::N2Click() {
    toggle(m_windows.sendMsg, TrayWindowKind::Send);
}

void Tfm_Main::N3Click() {
    toggle(m_windows.config, TrayWindowKind::Settings);
}

void Tfm_Main::N4Click() {
    close();
}

bool Tfm_Main::openWindow(TrayWindowKind kind) {
    QWidget* window = kind == TrayWindowKind::History ? m_windows.msgList
                      : kind == TrayWindowKind::Send  ? m_windows.sendMsg
                                                      : m_windows.config;
    // The settings window opens even while the message entries are greyed out; history and send
    // need those entries enabled.
    if (!window || (kind != TrayWindowKind::Settings && !messageEntriesEnabled()))
        return false;
    const QScreen* screen = QGuiApplication::primaryScreen();
    showTrayWindow(window, kind, screen ? screen->size() : QSize());
    qCInfo(lcClient).noquote() << "window shown:" << window->windowTitle();
    return true;
}

bool Tfm_Main::messageEntriesEnabled() const {
    // m_n1 speaks for all three entries, because setMessageEntriesEnabled always sets them
    // together.
    return m_n1->isEnabled();
}

void Tfm_Main::N5Click() {
    // When the alert manager gives no message, the clipboard is left unchanged.
    if (const auto message = m_alerts.popupMessage())
        QGuiApplication::clipboard()->setText(message->text);
}

void Tfm_Main::umMyMessage(Qt::ApplicationState state) {
    if (state != Qt::ApplicationActive)
        m_alerts.closeAll();
}

void Tfm_Main::WMQueryEndSession() {
    // The flag is set before close so that closeEvent passes it to end, which then writes
    // "<Windows shutdown>" first.
    m_queryEndSession = true;
    close();
}

void Tfm_Main::closeEvent(QCloseEvent* event) {
    // The close is always accepted. m_ended makes a second close, from the menu or the session, do
    // nothing more.
    event->accept();
    if (m_ended)
        return;
    m_ended = true;
    m_presenter.withdrawAll();
    // Exchanging the flag resets it while passing whether the session is ending.
    m_controller.end(std::exchange(m_queryEndSession, false));
    Q_EMIT ended();
}

void Tfm_Main::toggle(QWidget* window, TrayWindowKind kind) {
    const QScreen* screen = QGuiApplication::primaryScreen();
    toggleTrayWindow(window, kind, screen ? screen->size() : QSize());
}

void Tfm_Main::serverChanged() {
    m_presenter.choose(m_logic.alertPresentation());
    m_controller.serverChanged();
}

bool Tfm_Main::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Show && watched->isWidgetType()) {
        const auto* widget = static_cast<QWidget*>(watched);
        if (widget->isWindow())
            qCInfo(lcClientWindows).noquote()
                << "window shown:" << widget->metaObject()->className() << widget->windowTitle();
    }
    // The event is passed on, so the filter never swallows events.
    return QWidget::eventFilter(watched, event);
}

void Tfm_Main::showNotice(const AlertContent& alert) {
    m_presenter.showNotice(alert);
}

void Tfm_Main::showMessages(const QStringList& records, MessageBatch batch) {
    m_presenter.showMessages(records, batch);
}

void Tfm_Main::historyRequested() {
    QWidget* history = m_windows.msgList;
    // The window is toggled only while it is hidden, since N1Click would hide a history window
    // that is already visible.
    if (history && !history->isVisible())
        N1Click();
}

void Tfm_Main::setTrayIcon(int index) {
    // The index is kept so that trayIconIndex reports the picture currently shown.
    m_trayIndex = index;
    m_tray.setIcon(MessageIcons::trayIcon(index));
}

void Tfm_Main::setToolTip(const QString& text) {
    m_tray.setToolTip(text);
}

void Tfm_Main::setMessageEntriesEnabled(bool enabled) {
    for (QAction* action : {m_n6, m_n1, m_n2})
        action->setEnabled(enabled);
}

void Tfm_Main::reportError(const QString& message) {
    m_dialogs->error(nullptr, message);
}

} // namespace qelm
