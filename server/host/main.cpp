#include "common/AppPaths.h"
#include "platform/rpc/Rpc.h"
#include "platform/shell/TerminationSignals.h"
#include "server/host/ServerContainer.h"
#include "server/host/ServerShell.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <cstdio>

namespace {

void printError(const QString& message) {
    std::fprintf(stderr, "QelmServer: %s\n", qUtf8Printable(message));
}

// The whole server without tray or windows: settings, first backup, HTTP service, timers.
int runHeadless(const QString& iniPath) {
    qelm::ServerShell shell(iniPath);
    shell.setErrorHandler(printError);
    shell.startUp();

    qelm::TServerContainer1 container(shell.server());
    try {
        container.start();
    } catch (const qelm::Error& e) {
        printError(e.message());
        return 1;
    }

    qelm::TerminationSignals signals;
    QObject::connect(&signals, &qelm::TerminationSignals::terminationRequested,
                     QCoreApplication::instance(), &QCoreApplication::quit);
    QCoreApplication::exec();

    container.stop();
    shell.end(false);
    return 0;
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("QelmServer"));
    QCoreApplication::setApplicationVersion(QStringLiteral(QELM_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Qelm message server"));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption iniOption(
        QStringLiteral("ini"), QStringLiteral("Settings file (default: beside the program)."),
        QStringLiteral("FILE"));
    const QCommandLineOption headlessOption(QStringLiteral("headless"),
                                            QStringLiteral("Run without tray icon and windows."));
    parser.addOption(iniOption);
    parser.addOption(headlessOption);
    parser.process(app);

    const QString iniPath = parser.isSet(iniOption)
                                ? parser.value(iniOption)
                                : qelm::settingsPathFor(QCoreApplication::applicationFilePath());
    // The desktop shell is not built yet; every start runs headless.
    return runHeadless(iniPath);
}
