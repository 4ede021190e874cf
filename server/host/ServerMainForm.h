#pragma once

#include "common/HostIdentity.h"
#include "platform/datetime/DateTime.h"
#include "server/host/ServerShell.h"
#include "server/host/TrayIconKeeper.h"
#include "ui_common/WindowPlacement.h"

#include <QMenu>
#include <QSystemTrayIcon>
#include <QWidget>
#include <functional>
#include <memory>

namespace qelm {

class Dialogs;

// The operator's three windows. They are created after the main window's start sequence and
// the HTTP service, and owned by the program; the main window only places, shows and hides
// them.
struct ServerWindows {
    QWidget* msgList = nullptr; // "メッセージ履歴"
    QWidget* sendMsg = nullptr; // "メッセージ送信"
    QWidget* config = nullptr;  // "設定 V1.2"
};

// The server's hidden main window: it owns the process shell (core object, start sequence,
// backup and sweep timers, end lines) and adds the tray icon with its menu. It is never
// shown; closing it removes the icon, writes the end lines and emits ended().
class TMainForm final : public QWidget {
    Q_OBJECT
public:
    struct Options {
        QString iniPath;
        const Clock* clock = &SystemClock::instance();
        const HostInfo* host = &SystemHostInfo::instance();
        // Error reports; message boxes when null.
        Dialogs* dialogs = nullptr;
        // Whether the desktop has a tray now; Qt's answer when empty.
        TrayIconKeeper::Availability trayAvailable;
        // The screen the windows are placed on; the primary screen's size when empty.
        QSize screen;
        // Opens the log file in a text viewer; openInTextViewer when empty.
        std::function<bool(const QString&)> openLog;
    };

    explicit TMainForm(Options options);
    ~TMainForm() override;
    TMainForm(const TMainForm&) = delete;
    TMainForm& operator=(const TMainForm&) = delete;

    // The start sequence: the tray icon (never waited for: retried in the background while
    // the desktop has no tray), then the settings read and rewritten, the backup scheduled,
    // "<QelmServer start>", `serve` (starting the HTTP service), and the first backup beside
    // the service, which logs "Backup" (ServerShell::startUp). Errors are reported (after
    // the sequence, so that it never waits for the operator) and skip the remaining steps.
    void FormCreate(const std::function<bool()>& serve = {});

    // The windows the tray menu opens; set once they exist.
    void setWindows(const ServerWindows& windows) { m_windows = windows; }
    const ServerWindows& windows() const { return m_windows; }

    // What the other windows and the HTTP service use.
    TServerClass& ServerClass() { return m_shell.server(); }
    ServerShell& shell() { return m_shell; }
    Dialogs& dialogs() { return *m_dialogs; }

    QSystemTrayIcon& trayIcon() { return m_tray; }
    TrayIconKeeper& trayKeeper() { return m_trayKeeper; }
    QMenu& PopupMenu1() { return m_popupMenu1; }

    // Tray menu PopupMenu1; an error of a command is shown and the program goes on.
    void N1Click(); // 履歴表示
    void N2Click(); // メッセージ送信
    void N3Click(); // ログ表示: the log file in the desktop's text viewer, not waited for
    void N4Click(); // 設定
    void N5Click(); // 終了

    // The icon's clicks: the left or right button opens the menu, a double click toggles the
    // history window.
    void TaskTrayActivated(QSystemTrayIcon::ActivationReason reason);
    // The desktop session ends: the end lines are preceded by "<Windows shutdown>".
    void WMQueryEndSession();

    // The size the windows are placed for.
    QSize screenSize() const;

    // An error of a start step or a timer, shown in a message box once the event loop runs,
    // so that the start-up never waits for the operator.
    void reportError(const QString& message);

Q_SIGNALS:
    // The end lines are written; the program should quit.
    void ended();

protected:
    // FormCloseQuery: never refuses.
    void closeEvent(QCloseEvent* event) override;

private:
    void buildMenu();
    void toggle(QWidget* window, TrayWindowKind kind);
    // Runs a menu command; an error is shown in a message box.
    void guarded(const std::function<void()>& command);

    Options m_options;
    std::unique_ptr<Dialogs> m_ownDialogs;
    Dialogs* m_dialogs;
    ServerShell m_shell;

    QMenu m_popupMenu1;
    QSystemTrayIcon m_tray;
    TrayIconKeeper m_trayKeeper;

    ServerWindows m_windows;
    bool m_queryEndSession = false; // FQueryEndSession
    bool m_ended = false;
};

} // namespace qelm
