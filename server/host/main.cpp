#include "common/AppPaths.h"
#include "server/core/ServerClass.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <cstdio>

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
    parser.addOption(iniOption);
    parser.process(app);

    const QString iniPath = parser.isSet(iniOption)
                                ? parser.value(iniOption)
                                : qelm::settingsPathFor(QCoreApplication::applicationFilePath());
    try {
        qelm::TServerClass server(iniPath);
        server.iniFileRead();
        server.iniFileWrite();
    } catch (const qelm::Error& e) {
        std::fprintf(stderr, "QelmServer: %s\n", qUtf8Printable(e.message()));
        return 1;
    }
    return 0;
}
