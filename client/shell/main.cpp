#include "client/shell/ClientMainWindow.h"
#include "client/shell/ClientWindowFactory.h"
#include "common/AppPaths.h"
#include "platform/icons/MessageIcons.h"
#include "platform/shell/TerminationSignals.h"

#include <QApplication>
#include <QCommandLineParser>
#include <csignal>
#include <cstring>

namespace {

void describe(QCommandLineParser& parser, const QCommandLineOption& iniOption) {
    parser.setApplicationDescription(QStringLiteral("Qelm desktop client"));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOption(iniOption);
}

// --help and --version answer without a desktop.
bool asksForTextOnly(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        for (const char* option : {"-h", "-?", "--help", "--help-all", "-v", "--version"}) {
            if (std::strcmp(argv[i], option) == 0)
                return true;
        }
    }
    return false;
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication::setApplicationName(QStringLiteral("qelmClient"));
    QCoreApplication::setApplicationVersion(QStringLiteral(QELM_VERSION));
    const QCommandLineOption iniOption(QStringLiteral("ini"), qelm::iniOptionHelp(),
                                       QStringLiteral("FILE"));

    if (asksForTextOnly(argc, argv)) {
        QCoreApplication app(argc, argv);
        QCommandLineParser parser;
        describe(parser, iniOption);
        parser.process(app); // prints and exits
        return 0;
    }

    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setWindowIcon(qelm::MessageIcons::applicationIcon());
    QCommandLineParser parser;
    describe(parser, iniOption);
    parser.process(app);
    const std::optional<QString> iniPath = qelm::enterProgramFiles(parser.value(iniOption));
    if (!iniPath)
        return 1;

    // The main window first: its start-up runs before the other windows exist.
    qelm::Tfm_Main::Options options;
    options.iniPath = *iniPath;
    qelm::Tfm_Main fm_Main(options);
    QObject::connect(&fm_Main, &qelm::Tfm_Main::ended, &app, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    // SIGTERM is how a desktop session ends; SIGINT ends like 終了.
    qelm::TerminationSignals signals;
    QObject::connect(&signals, &qelm::TerminationSignals::terminationRequested, &fm_Main,
                     [&fm_Main](int signalNumber) {
                         if (signalNumber == SIGTERM)
                             fm_Main.WMQueryEndSession();
                         else
                             fm_Main.close();
                     });
    fm_Main.FormCreate();

    // The windows ask the server for their contents; meanwhile events are handled, and the
    // program may have been told to end before its event loop runs.
    const qelm::ClientWindowSet windows = qelm::createClientWindows(fm_Main);
    if (fm_Main.hasEnded())
        return 0;
    fm_Main.setWindows(windows.view());
    return QApplication::exec();
}
