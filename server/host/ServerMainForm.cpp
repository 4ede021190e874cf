/*
 * Implements the hidden main window. It builds the tray menu, runs the start sequence through
 * ServerShell, routes menu commands to the operator windows, and ends the program on close. The
 * shell reports errors through reportError, which logs at once and shows a dialog later from the
 * event loop. Closing runs its end sequence only once: the tray icon is removed, the shell writes
 * its end lines, and then ended() is emitted. Dialogs come from the options or, when none are
 * given, from an owned MessageBoxDialogs.
 */
#include "server/host/ServerMainForm.h"

#include "platform/dialogs/Dialogs.h"
#include "platform/icons/MessageIcons.h"
#include "platform/shell/TextViewer.h"
#include "server/core/ServerLogging.h"
#include "ui_common/FormValues.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QCursor>
#include <QDebug>
#include <QGuiApplication>
#include <QScreen>
#include <utility>
#if QT_CONFIG(sessionmanager)
#include <QSessionManager>
#endif

namespace qelm {

TMainForm::TMainForm(Options options)
    : m_options(std::move(options))
    , m_ownDialogs(m_options.dialogs ? nullptr : std::make_unique<MessageBoxDialogs>())
    , m_dialogs(m_options.dialogs ? m_options.dialogs : m_ownDialogs.get())
    , m_shell(m_options.iniPath, *m_options.clock, *m_options.host)
    , m_trayKeeper(m_tray, m_options.trayAvailable) {
    setWindowTitle(QStringLiteral("Qelm Message Server"));
    buildMenu();
    m_shell.setErrorHandler([this](const QString& message) { reportError(message); });

    m_tray.setIcon(MessageIcons::applicationIcon());
    m_tray.setContextMenu(&m_popupMenu1);
    connect(&m_tray, &QSystemTrayIcon::activated, this, &TMainForm::TaskTrayActivated);
#if QT_CONFIG(sessionmanager)
    // When the session ends, Qt's commit-data request routes to WMQueryEndSession, which closes
    // the window with the session flag set.
    connect(qGuiApp, &QGuiApplication::commitDataRequest, this,
            [this](QSessionManager&) { WMQueryEndSession(); });
#endif
}

TMainForm::~TMainForm() = default;

void TMainForm::buildMenu() {
    m_popupMenu1.setObjectName(QStringLiteral("PopupMenu1"));
    // Each entry gets the given object name and is connected to its member handler.
    const auto add = [this](const char* name, const char* caption, void (TMainForm::*handler)()) {
        QAction* action = m_popupMenu1.addAction(QString::fromUtf8(caption));
        action->setObjectName(QString::fromLatin1(name));
        connect(action, &QAction::triggered, this, handler);
    };
    add("N1", "履歴表示", &TMainForm::N1Click);
    add("N2", "メッセージ送信", &TMainForm::N2Click);
    add("N3", "ログ表示", &TMainForm::N3Click);
    add("N4", "設定", &TMainForm::N4Click);
    add("N5", "終了", &TMainForm::N5Click);
}

void TMainForm::FormCreate(const std::function<bool()>& serve) {
    m_tray.setToolTip(QStringLiteral("Qelm サーバー"));
    // First, so that a failing step below never leaves the server without its icon.
    m_trayKeeper.add();
    // serve is passed on to the shell, which calls it during the start sequence.
    m_shell.startUp(serve);
}

QSize TMainForm::screenSize() const {
    // A screen size given in the options wins; with no primary screen, an invalid QSize is
    // returned.
    if (m_options.screen.isValid())
        return m_options.screen;
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->size() : QSize();
}

void TMainForm::toggle(QWidget* window, TrayWindowKind kind) {
    // The toggle runs inside guarded, so a failure shows a message box instead of leaving the slot
    // with an exception.
    guarded([&] { toggleTrayWindow(window, kind, screenSize()); });
}

void TMainForm::N1Click() {
    toggle(m_windows.msgList, TrayWindowKind::History);
}

void TMainForm::N2Click() {
    toggle(m_windows.sendMsg, TrayWindowKind::Send);
}

void TMainForm::N3Click() {
    guarded([this] {
        const QString log = ServerClass().settings().sc_logFileName;
        // A viewer that cannot be started is not reported.
        if (m_options.openLog)
            m_options.openLog(log);
        else
            openInTextViewer(log);
    });
}

void TMainForm::N4Click() {
    toggle(m_windows.config, TrayWindowKind::Settings);
}

void TMainForm::N5Click() {
    close();
}

void TMainForm::TaskTrayActivated(QSystemTrayIcon::ActivationReason reason) {
    switch (reason) {
    case QSystemTrayIcon::Trigger:
        m_popupMenu1.popup(QCursor::pos());
        break;
    case QSystemTrayIcon::Context:
        // The tray opens its context menu itself where it can; elsewhere it is opened here.
        if (!m_popupMenu1.isVisible())
            m_popupMenu1.popup(QCursor::pos());
        break;
    case QSystemTrayIcon::DoubleClick:
        N1Click();
        break;
    default:
        break;
    }
}

// The flag is set before close(), so closeEvent passes true to the shell's end.
void TMainForm::WMQueryEndSession() {
    m_queryEndSession = true;
    close();
}

void TMainForm::closeEvent(QCloseEvent* event) {
    event->accept();
    // m_ended makes the end sequence run only once, even if close is requested again; the event is
    // accepted every time.
    if (m_ended)
        return;
    m_ended = true;
    m_trayKeeper.remove();
    // std::exchange hands the flag to end() and clears it in one step.
    guarded([this] { m_shell.end(std::exchange(m_queryEndSession, false)); });
    // Emitted even when end() threw, because guarded catches the error.
    Q_EMIT ended();
}

void TMainForm::guarded(const std::function<void()>& command) {
    try {
        command();
    } catch (const std::exception& error) {
        m_dialogs->error(nullptr, errorMessage(error));
    }
}

void TMainForm::reportError(const QString& message) {
    // Also on stderr, where a desktop session or service manager keeps it.
    qCWarning(lcServer).noquote() << message;
    // Queued so that the dialog's modal loop never runs inside the caller. The message is copied
    // into the lambda, so it outlives the argument.
    QMetaObject::invokeMethod(
        this, [this, message] { m_dialogs->error(nullptr, message); }, Qt::QueuedConnection);
}

} // namespace qelm
