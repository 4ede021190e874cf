#pragma once

#include "client/core/ClientLogic.h"
#include "client/core/RemoteThread.h"
#include "client/shell/ClientController.h"
#include "client/shell/ClientView.h"
#include "client/shell/MessagePresenter.h"
#include "platform/alerts/AlertWindowManager.h"
#include "ui_common/WindowPlacement.h"

#include <QMenu>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>

namespace qelm {

class Dialogs;

// The client's three windows. They are created after the main window's start-up and owned by
// the program; the main window only shows, places and hides them.
struct ClientWindows {
    QWidget* msgList = nullptr; // "履歴表示"
    QWidget* sendMsg = nullptr; // "メッセージ送信"
    QWidget* config = nullptr;  // "設定 V1.2"
};

// The client's hidden main window: it owns the threads of the remote calls (each with its
// connection), the client logic and the delivery logic, presents what the delivery logic
// decides (desktop alerts, tray picture, tray menu entries) and drives it with its timers:
// Timer1 purges the log every 180000 ms, Timer2 ticks every cc_CheckInterval seconds from the
// next quarter-minute boundary on (a poll, where the server has no held waits). It is never
// shown; closing it writes the end lines, cancels every remote call and emits ended().
class Tfm_Main final : public QWidget, public ClientView {
    Q_OBJECT
public:
    struct Options {
        QString iniPath;
        // Settings an administrator gives every user, read after the user's file.
        QStringList sharedSettings{};
        const Clock* clock = &SystemClock::instance();
        const HostInfo* host = &SystemHostInfo::instance();
        // Error reports of start-up and of the maintenance timer; message boxes when null.
        Dialogs* dialogs = nullptr;
        AlertWindowManager::TimeSource alertTime = AlertWindowManager::TimeSource::Timer;
        // Whether the desktop offers a tray; by default what Qt finds, and on platforms
        // without a desktop (offscreen, minimal) nothing is asked.
        std::function<bool()> trayAvailable{};
        // The desktop's notification service, made when AlertStyle first needs it; the session
        // bus's when null.
        MessagePresenter::NotifierFactory notifier = {};
        // Where alert windows can place themselves; worked out from the session when unset.
        std::optional<bool> windowsPlaceable = {};
    };

    // How long a desktop may take at log-on to bring up its tray before the user is told.
    static constexpr int kTrayGraceMs = 5000;
    static inline const QString kNoTrayNotice = QStringLiteral(
        "トレイが見つかりません。アプリケーションメニューの Qelm から操作できます。");

    static constexpr int kCheckIntervalUnitMs = 1000;
    // Alerts waiting for a place beyond this fold into one summary alert.
    static constexpr int kMaxWaitingAlerts = 100;

    explicit Tfm_Main(Options options);
    ~Tfm_Main() override;
    Tfm_Main(const Tfm_Main&) = delete;
    Tfm_Main& operator=(const Tfm_Main&) = delete;

    // Start-up: maintenance timer, tray icon, then the polling logic's start-up (settings,
    // log, connection test, access check, first poll) and the wait for the quarter-minute
    // boundary, after which Timer2 starts. Returns without blocking on that wait.
    void FormCreate();

    // The windows the tray menu opens; set once they exist.
    void setWindows(const ClientWindows& windows);
    const ClientWindows& windows() const { return m_windows; }

    // What the other client windows use.
    TClientLogic& clientLogic() { return m_logic; }
    Dialogs& dialogs() { return *m_dialogs; }
    ClientController& controller() { return m_controller; }

    // Components, for the program and for tests.
    AlertWindowManager& alertManager() { return m_alerts; }
    MessagePresenter& presenter() { return m_presenter; }
    QSystemTrayIcon& trayIcon() { return m_tray; }
    int trayIconIndex() const { return m_trayIndex; }
    QMenu& PopupMenu1() { return m_popupMenu1; }
    QMenu& PopupMenu2() { return m_popupMenu2; }
    const QTimer& Timer1() const { return m_timer1; }
    const QTimer& Timer2() const { return m_timer2; }
    // The single-shot wait for the quarter-minute boundary.
    const QTimer& checkWaitTimer() const { return m_checkWait; }
    // The single-shot grace for the tray, started at start-up when there is none.
    const QTimer& trayGraceTimer() const { return m_trayGrace; }
    // The grace is over: without a tray still, the user is told once how to reach the client.
    void trayGraceOver();

    // Timers.
    void sch_backup();
    void Timer1Timer();
    // Waits (without blocking) for the next quarter-minute boundary, then startPollingTimer.
    void sch_checkMsg();
    // Timer2 at cc_CheckInterval seconds; an interval of 0 or less never ticks.
    void startPollingTimer();
    void Timer2Timer();

    // Tray menu PopupMenu1.
    void N6Click(); // 再表示 [1時間]
    void N1Click(); // 履歴表示
    void N2Click(); // メッセージ送信
    void N3Click(); // 設定
    void N4Click(); // 終了
    // Places and shows (or raises) one of the three windows, as the tray menu would open it;
    // false, with nothing shown, for the history and send windows while their entries are
    // greyed out, and before the windows exist.
    bool openWindow(TrayWindowKind kind);
    // "再表示 [1時間]", "履歴表示" and "メッセージ送信" can be chosen.
    bool messageEntriesEnabled() const;
    // Alert menu PopupMenu2: コピー puts the text of the alert the menu was opened from on
    // the clipboard.
    void N5Click();

    // Closes every alert of this window, waiting ones included, when the application stops
    // being the active one.
    void umMyMessage(Qt::ApplicationState state);
    // The desktop session ends: the end lines are preceded by "<Windows shutdown>".
    void WMQueryEndSession();
    // The end lines are written (ended() was emitted).
    bool hasEnded() const { return m_ended; }
    // The settings window applied its settings: the wait goes to their server, alerts take
    // their style.
    void serverChanged();

    // ClientView
    void showNotice(const AlertContent& alert) override;
    void showMessages(const QStringList& records, MessageBatch batch) override;
    void setTrayIcon(int index) override;
    void setToolTip(const QString& text) override;
    void setMessageEntriesEnabled(bool enabled) override;
    void reportError(const QString& message) override;
    // A first start (no settings file of the user's, none shared) that cannot reach the
    // server opens the settings window once, instead of a silent failure icon.
    void startConnectionKnown(bool reached) override;

Q_SIGNALS:
    // The end lines are written; the program should quit.
    void ended();

protected:
    // FormCloseQuery: never refuses.
    void closeEvent(QCloseEvent* event) override;
    // Notes every top-level window the program shows (category qelm.client.windows, info;
    // watched only while that is on), so that a run can tell which alerts became windows.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildMenus();
    // The summary of many messages, or 履歴表示 on a notification: the history window.
    void historyRequested();
    // toggleTrayWindow on the primary screen.
    void toggle(QWidget* window, TrayWindowKind kind);

    Options m_options;
    const Clock& m_clock;
    std::unique_ptr<Dialogs> m_ownDialogs;
    Dialogs* m_dialogs;

    RemoteThread m_calls; // SQLConnection1: polls, access checks, the windows' calls
    RemoteThread m_waits; // the held wait for messages
    TClientLogic m_logic;
    ClientController m_controller;

    QMenu m_popupMenu1; // tray menu
    QMenu m_popupMenu2; // alert drop-down menu
    QAction* m_n6 = nullptr;
    QAction* m_n1 = nullptr;
    QAction* m_n2 = nullptr;
    QAction* m_n5 = nullptr;

    AlertWindowManager m_alerts; // dxAlertWindowManager1
    MessagePresenter m_presenter;
    QSystemTrayIcon m_tray; // TrayIcon1
    int m_trayIndex = 0;
    QTimer m_timer1;
    QTimer m_timer2;
    QTimer m_checkWait;
    QTimer m_trayGrace;
    bool m_firstStart = false;   // no settings file at start-up
    bool m_settingsOwed = false; // the settings window opens once the windows exist

    ClientWindows m_windows;
    bool m_queryEndSession = false; // FQueryEndSession
    bool m_ended = false;
};

} // namespace qelm
