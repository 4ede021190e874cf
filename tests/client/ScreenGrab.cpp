// Saves a picture of the whole screen, or of its bottom-right corner, as it is on the display
// (for the README's pictures of real windows under Xvfb; not a test):
//   qelm_screen_grab output.png [WIDTHxHEIGHT]
// The client's alerts: post three messages to a headless server, start qelmClient against it
// under `xvfb-run -a -s "-screen 0 1280x800x24"`, and a few seconds later, on the same display,
// grab the 440x370 corner.

#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <cstdio>

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: qelm_screen_grab output.png [WIDTHxHEIGHT]\n");
        return 2;
    }
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) {
        std::fprintf(stderr, "no screen\n");
        return 1;
    }
    QPixmap picture = screen->grabWindow(0);
    if (argc > 2) {
        const QStringList size = QString::fromLocal8Bit(argv[2]).split(u'x');
        const int width = size.value(0).toInt();
        const int height = size.value(1).toInt();
        const QRect all = picture.rect();
        picture = picture.copy(all.right() + 1 - width, all.bottom() + 1 - height, width, height);
    }
    const QString output = QString::fromLocal8Bit(argv[1]);
    if (!picture.save(output)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(output));
        return 1;
    }
    return 0;
}
