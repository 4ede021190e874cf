// Writes the client's application icon into a hicolor icon theme folder, one PNG per size,
// drawn by the same code as the programs' own icons:
//   qelm_icon_export <folder> <name> <size>...  ->  <folder>/<size>x<size>/apps/<name>.png
#include "platform/icons/MessageIcons.h"

#include <QDir>
#include <QGuiApplication>
#include <cstdio>

int main(int argc, char* argv[]) {
    QGuiApplication app(argc, argv);
    if (argc < 4) {
        std::fprintf(stderr, "usage: qelm_icon_export FOLDER NAME SIZE...\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    const QString name = QString::fromLocal8Bit(argv[2]);
    for (int i = 3; i < argc; ++i) {
        const int size = QByteArray(argv[i]).toInt();
        const QString dir = QStringLiteral("%1/%2x%2/apps").arg(folder).arg(size);
        const QImage image =
            qelm::MessageIcons::drawMessage(qelm::MessageIcons::kApplicationPicture, size);
        if (size <= 0 || image.isNull() || !QDir().mkpath(dir) ||
            !image.save(dir + u'/' + name + QStringLiteral(".png"))) {
            std::fprintf(stderr, "qelm_icon_export: cannot write the %s icon\n", argv[i]);
            return 1;
        }
    }
    return 0;
}
