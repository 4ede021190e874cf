// Build step of the web page: draws the message icon set with the code the desktop alerts
// use and writes it as PNG files 0.png to 15.png into the folder given, for the page's
// resources. Drawn at twice the alerts' size, so the page's 32-pixel icons stay sharp on
// high-density screens.
#include "platform/icons/MessageIcons.h"

#include <QDir>
#include <QGuiApplication>
#include <cstdio>

int main(int argc, char* argv[]) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
        return 2;
    }
    // Drawing into images needs no screen.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    const QGuiApplication app(argc, argv);
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    if (!folder.mkpath(QStringLiteral("."))) {
        std::fprintf(stderr, "cannot create %s\n", argv[1]);
        return 1;
    }
    for (int i = 0; i < qelm::MessageIcons::kCount; ++i) {
        const QString path = folder.filePath(QStringLiteral("%1.png").arg(i));
        if (!qelm::MessageIcons::drawMessage(i, 2 * qelm::MessageIcons::kSize).save(path, "PNG")) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return 1;
        }
    }
    return 0;
}
