#include "client/shell/ClientCommand.h"
#include "client/shell/ClientMainWindow.h"
#include "client/shell/ClientWindowFactory.h"
#include "common/AppPaths.h"
#include "platform/icons/MessageIcons.h"
#include "platform/shell/SingleInstance.h"
#include "platform/shell/TerminationSignals.h"
#include "platform/shell/XdgFolders.h"
#include "ui_common/JapaneseTranslation.h"

#include <QApplication>
#include <QCommandLineParser>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <variant>

namespace {

struct Options {
    QCommandLineOption ini{QStringLiteral("ini"), qelm::iniOptionHelp(), QStringLiteral("FILE")};
    QCommandLineOption show{QStringLiteral("show"),
                            QStringLiteral("Open a window of the running client (starting it "
                                           "first when none runs): history, send or settings."),
                            QStringLiteral("WINDOW")};
    QCommandLineOption reshow{QStringLiteral("reshow"),
                              QStringLiteral("Show the last hour's messages again (再表示).")};
    QCommandLineOption quit{QStringLiteral("quit"),
                            QStringLiteral("End the running client (終了).")};
};

void describe(QCommandLineParser& parser, const Options& options) {
    parser.setApplicationDescription(
        QStringLiteral("Qelm desktop client. One runs per user and settings file; a later start "
                       "hands its request to the running one and ends."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOptions({options.ini, options.show, options.reshow, options.quit});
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

void printError(const QString& message) {
    std::fprintf(stderr, "qelmClient: %s\n", qUtf8Printable(message));
}

// The command the options ask for, or what is wrong with them.
std::variant<qelm::ClientCommand, QString> commandOf(const QCommandLineParser& parser,
                                                     const Options& options) {
    using qelm::ClientCommand;
    const int given = int{parser.isSet(options.show)} + int{parser.isSet(options.reshow)} +
                      int{parser.isSet(options.quit)};
    if (given > 1)
        return QStringLiteral("--show, --reshow and --quit go one at a time");
    if (parser.isSet(options.reshow))
        return ClientCommand{.kind = ClientCommand::Kind::ReShow};
    if (parser.isSet(options.quit))
        return ClientCommand{.kind = ClientCommand::Kind::Quit};
    if (parser.isSet(options.show)) {
        const auto window = ClientCommand::windowNamed(parser.value(options.show));
        if (!window)
            return QStringLiteral("--show takes history, send or settings");
        return ClientCommand{.kind = ClientCommand::Kind::Show, .window = *window};
    }
    return ClientCommand{};
}

// Before the desktop is reached: the command line, and the hand-over to a client that runs
// already with the same settings file. Returns the exit code when this start ends here.
std::optional<int> handOver(int argc, char** argv, const Options& options,
                            qelm::ClientCommand& command,
                            std::unique_ptr<qelm::SingleInstance>& instance) {
    const QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    describe(parser, options);
    if (!parser.parse(QCoreApplication::arguments())) {
        printError(parser.errorText());
        return 1;
    }
    const auto parsed = commandOf(parser, options);
    if (const QString* error = std::get_if<QString>(&parsed)) {
        printError(*error);
        return 1;
    }
    command = std::get<qelm::ClientCommand>(parsed);
    const QString settings = qelm::runningProgramFiles(parser.value(options.ini)).settingsPath;
    instance = std::make_unique<qelm::SingleInstance>(settings);
    const std::optional<QString> answer = instance->handOver(command.request());
    if (!answer) {
        if (command.kind != qelm::ClientCommand::Kind::Quit)
            return std::nullopt; // this start becomes the client
        printError(QStringLiteral("no client runs"));
        return 0;
    }
    if (const auto error = qelm::commandError(*answer)) {
        printError(*error);
        return 1;
    }
    if (command.kind == qelm::ClientCommand::Kind::Start)
        printError(QStringLiteral("already running"));
    return 0;
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication::setApplicationName(QStringLiteral("qelmClient"));
    QCoreApplication::setApplicationVersion(QStringLiteral(QELM_VERSION));
    const Options options;

    if (asksForTextOnly(argc, argv)) {
        QCoreApplication app(argc, argv);
        QCommandLineParser parser;
        describe(parser, options);
        parser.process(app); // prints and exits
        return 0;
    }

    qelm::ClientCommand command;
    std::unique_ptr<qelm::SingleInstance> instance;
    if (const std::optional<int> exitCode = handOver(argc, argv, options, command, instance))
        return *exitCode;

    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setWindowIcon(qelm::MessageIcons::applicationIcon());
    qelm::installJapaneseTranslation();
    QCommandLineParser parser;
    describe(parser, options);
    parser.process(app);
    const std::optional<QString> iniPath = qelm::enterProgramFiles(parser.value(options.ini));
    if (!iniPath)
        return 1;

    // The main window first: its start-up runs before the other windows exist.
    qelm::Tfm_Main::Options mainOptions;
    mainOptions.iniPath = *iniPath;
    mainOptions.sharedSettings = qelm::xdg::configFiles(QStringLiteral("qelm/qelmClient.ini"));
    qelm::Tfm_Main fm_Main(mainOptions);
    QObject::connect(&fm_Main, &qelm::Tfm_Main::ended, &app, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    // Later starts in this session hand their requests here; until the windows exist, what
    // needs them waits.
    QStringList waiting;
    instance->listen([&fm_Main, &waiting](const QString& request) {
        if (!fm_Main.windows().config && request.startsWith(u"show ")) {
            waiting << request;
            return QStringLiteral("ok");
        }
        return qelm::runClientCommand(request, fm_Main);
    });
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
    if (command.kind != qelm::ClientCommand::Kind::Start)
        waiting.prepend(command.request());
    for (const QString& request : waiting) {
        if (const auto error = qelm::commandError(qelm::runClientCommand(request, fm_Main)))
            printError(*error);
    }
    return QApplication::exec();
}
