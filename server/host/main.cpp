#include "common/AppPaths.h"
#include "common/HostIdentity.h"
#include "platform/rpc/Rpc.h"
#include "platform/shell/ServiceNotify.h"
#include "platform/shell/TerminationSignals.h"
#include "server/host/ConfigCheck.h"
#include "server/host/DataLock.h"
#include "server/host/ServerContainer.h"
#include "server/host/ServerShell.h"
#include "server/host/ServiceAddresses.h"
#include "server/pgstore/FileTransferCommand.h"
#include "server/pgstore/PgServerStore.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <csignal>
#include <cstdio>
#include <functional>
#include <optional>

#if QELM_SERVER_GUI
#include "platform/dialogs/Dialogs.h"
#include "platform/icons/MessageIcons.h"
#include "server/host/ServerDesktop.h"
#include "ui_common/JapaneseTranslation.h"

#include <QApplication>
#endif

namespace {

void printError(const QString& message) {
    std::fprintf(stderr, "QelmServer: %s\n", qUtf8Printable(message));
}

// --check-config: prints what keeps the server from starting; 0 when nothing does.
int checkConfiguration(const QString& iniPath) {
    const QStringList problems = qelm::configurationProblems(iniPath);
    for (const QString& problem : problems)
        printError(problem);
    if (problems.isEmpty())
        std::printf("QelmServer: %s: OK\n", qUtf8Printable(iniPath));
    return problems.isEmpty() ? 0 : 1;
}

// The end of the start-up backup, which runs beside the service, is printed on stdout and
// told to a service manager, so that whoever reads the files knows when they are settled.
void printStartUpBackupEnd(qelm::ServerShell& shell) {
    QObject::connect(&shell, &qelm::ServerShell::startUpBackupEnded, &shell,
                     [](qelm::ServerShell::StartUpBackup outcome) {
                         const QString line = qelm::ServerShell::startUpBackupLine(outcome);
                         std::printf("%s\n", qUtf8Printable(line));
                         std::fflush(stdout);
                         qelm::notifyServiceManager("STATUS=" + line.toUtf8());
                     });
}

// --forget-pc-key: lets a PC bind a new key. Only while no server runs on the data: the
// running one keeps its keys in memory and would write them back (its settings window
// forgets keys while it runs).
// With databaseUrl set the keys are the database's, which the running servers read at every
// call: no server needs to stop.
int forgetPcKey(const QString& iniPath, const QString& pc) {
    const QString databaseUrl = qelm::ServerSettings::read(iniPath).sc_databaseUrl;
    std::optional<qelm::DataLock> lock;
    if (databaseUrl.isEmpty()) {
        lock = qelm::DataLock::take(iniPath, [](const QString& m) {
            printError(m + QStringLiteral("\nstop that server first (systemctl stop qelm-server), "
                                          "or forget the key in its settings window"));
        });
        if (!lock)
            return 1;
    }
    try {
        qelm::TServerClass server(iniPath);
        server.iniFileRead();
        if (!databaseUrl.isEmpty())
            server.useStore(
                std::make_unique<qelm::PgServerStore>(databaseUrl, qelm::SystemClock::instance()));
        server.loadPcKeys();
        if (!server.forgetPcKey(pc)) {
            printError(QStringLiteral("no key is bound to the PC %1").arg(pc));
            return 1;
        }
    } catch (const qelm::Error& e) {
        printError(e.message());
        return 1;
    }
    std::printf("QelmServer: the key of the PC %s is forgotten: its next call binds a new one\n",
                qUtf8Printable(pc));
    return 0;
}

// The whole server without tray or windows: settings, first backup, HTTP service, timers.
int runHeadless(const QString& iniPath) {
    // Caught from the start on: a signal that comes while starting ends the run cleanly.
    qelm::TerminationSignals signals;
    QObject::connect(&signals, &qelm::TerminationSignals::terminationRequested,
                     QCoreApplication::instance(), &QCoreApplication::quit);

    const std::optional<qelm::DataLock> lock = qelm::DataLock::take(iniPath, printError);
    if (!lock)
        return 1;
    qelm::ServerShell shell(iniPath);
    shell.setErrorHandler(printError);
    qelm::TServerContainer1 container(shell.server());
    // The start-up backup runs beside the service, once the port answers: no call waits for it.
    printStartUpBackupEnd(shell);
    QString serveError;
    shell.startUp([&] {
        try {
            container.start();
        } catch (const qelm::Error& e) {
            serveError = e.message();
        }
        if (!serveError.isEmpty())
            return false;
        const QStringList hosts{qelm::GetHostName(), qelm::GetIpAdress()};
        for (const QString& line :
             qelm::serviceAddressLines(shell.server().settings(), container.port(), hosts))
            std::printf("%s\n", qUtf8Printable(line));
        if (const QString note = shell.server().storeStartUpNote(); !note.isEmpty())
            std::printf("%s\n", qUtf8Printable(note));
        std::fflush(stdout);
        // The port answers now: a service manager waiting for it may start what depends on it.
        qelm::notifyServiceManager("READY=1");
        return true;
    });
    if (!serveError.isEmpty()) {
        printError(serveError);
        shell.end(false);
        return 1;
    }
    QCoreApplication::exec();

    qelm::notifyServiceManager("STOPPING=1");
    container.stop();
    shell.end(false);
    return 0;
}

#if QELM_SERVER_GUI
// The server with its tray icon and the operator's windows.
int runDesktop(const QString& iniPath) {
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setWindowIcon(qelm::MessageIcons::applicationIcon());
    qelm::installJapaneseTranslation();

    // Caught from the start on; they are acted on once the program runs its event loop.
    qelm::TerminationSignals signals;

    qelm::MessageBoxDialogs dialogs;
    std::optional<qelm::DataLock> lock = qelm::ServerDesktop::takeDataLock(iniPath, dialogs);
    if (!lock)
        return 1;
    qelm::TMainForm::Options options;
    options.iniPath = iniPath;
    qelm::ServerDesktop desktop(options);
    desktop.setDataLock(*lock);
    qelm::TMainForm& mainForm = desktop.MainForm();
    printStartUpBackupEnd(mainForm.shell());
    QObject::connect(&mainForm, &qelm::TMainForm::ended, qApp, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    // SIGTERM is how a desktop session ends; SIGINT ends like 終了.
    QObject::connect(&signals, &qelm::TerminationSignals::terminationRequested, &mainForm,
                     [&mainForm](int signalNumber) {
                         if (signalNumber == SIGTERM)
                             mainForm.WMQueryEndSession();
                         else
                             mainForm.close();
                     });
    return QApplication::exec();
}

// Whether a desktop can be reached: a display server, or a Qt platform named explicitly.
bool desktopAvailable() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        if (!qEnvironmentVariableIsEmpty(name))
            return true;
    }
    return false;
}
#endif

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication::setApplicationName(QStringLiteral("QelmServer"));
    QCoreApplication::setApplicationVersion(QStringLiteral(QELM_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Qelm message server"));
    const QCommandLineOption helpOption = parser.addHelpOption();
    const QCommandLineOption versionOption = parser.addVersionOption();
    const QCommandLineOption iniOption(QStringLiteral("ini"), qelm::iniOptionHelp(),
                                       QStringLiteral("FILE"));
    const QCommandLineOption headlessOption(
        QStringLiteral("headless"),
        QELM_SERVER_GUI ? QStringLiteral("Run without tray icon and windows.")
                        : QStringLiteral("Run without tray icon and windows (always: this "
                                         "build has no desktop part)."));
    const QCommandLineOption checkOption(
        QStringLiteral("check-config"),
        QStringLiteral("Check the settings, TLS certificate and key, files and data lock, print "
                       "what is wrong and exit (status 1 when something is)."));
    const QCommandLineOption importOption(
        QStringLiteral("import-files"),
        QStringLiteral("Load the data, backup and roster files into the empty database of "
                       "databaseUrl, print what was loaded and exit."));
    const QCommandLineOption exportOption(
        QStringLiteral("export-files"),
        QStringLiteral("Write the data and backup files from the database of databaseUrl into "
                       "DIR and exit."),
        QStringLiteral("DIR"));
    const QCommandLineOption databaseOption(
        QStringLiteral("database-url"),
        QStringLiteral("The database of --import-files and --export-files, instead of the "
                       "settings' databaseUrl."),
        QStringLiteral("URL"));
    parser.addOption(iniOption);
    parser.addOption(headlessOption);
    const QCommandLineOption forgetOption(
        QStringLiteral("forget-pc-key"),
        QStringLiteral(
            "Let the PC with this MAC address (or host name, for a PC without one) "
            "bind a new key, and exit. The server must not be running (with databaseUrl it may)."),
        QStringLiteral("MAC"));
    parser.addOption(checkOption);
    parser.addOptions({importOption, exportOption, databaseOption});
    parser.addOption(forgetOption);

    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    // Help, version, wrong arguments and headless runs need no desktop.
    [[maybe_unused]] const bool desktop =
        parser.parse(arguments) && !parser.isSet(helpOption) && !parser.isSet(versionOption) &&
        !parser.isSet(headlessOption) && !parser.isSet(checkOption) &&
        !parser.isSet(importOption) && !parser.isSet(exportOption) && !parser.isSet(forgetOption);
    std::unique_ptr<QCoreApplication> app;
#if QELM_SERVER_GUI
    const bool display = desktopAvailable();
    if (desktop && display)
        app = std::make_unique<QApplication>(argc, argv);
#endif
    if (!app)
        app = std::make_unique<QCoreApplication>(argc, argv);
    parser.process(*app); // answers --help and --version, rejects unknown options

    const std::optional<QString> iniPath = qelm::enterProgramFiles(parser.value(iniOption));
    if (!iniPath)
        return 1;
    if (parser.isSet(checkOption))
        return checkConfiguration(*iniPath);
    if (parser.isSet(forgetOption))
        return forgetPcKey(*iniPath, parser.value(forgetOption));
    // The import reads the files whole: no server may append to them meanwhile.
    std::optional<qelm::DataLock> importLock;
    if (parser.isSet(importOption)) {
        importLock = qelm::DataLock::take(*iniPath, printError);
        if (!importLock)
            return 1;
    }
    if (parser.isSet(importOption) || parser.isSet(exportOption))
        return qelm::FileTransferCommand{
            .iniPath = *iniPath,
            .databaseUrl = parser.value(databaseOption),
            .exportDir = parser.isSet(exportOption)
                             ? std::optional<QString>(parser.value(exportOption))
                             : std::nullopt}
            .run();
#if QELM_SERVER_GUI
    if (desktop && display)
        return runDesktop(*iniPath);
    if (desktop)
        printError(QStringLiteral("no display (DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM are "
                                  "unset): running without tray icon and windows"));
#endif
    return runHeadless(*iniPath);
}
