// Raises three alerts as the client shows them and saves a picture of the screen corner
// where they stand: qelm_alert_demo [output.png]

#include "platform/alerts/AlertWindowManager.h"

#include <QApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <cstdio>

using namespace qelm;

// Renders alerts without a display and saves a picture of them. A manager on manual time shows
// three sample alerts of different levels, and advancing it by the slide-in duration puts each one
// fully in its slot. The union of their geometries, widened to the left and upward, gives the
// picture's size. A gradient is painted first and each window's grab is drawn at its place in that
// rectangle. The first argument names the output file, with a default in the working folder, and a
// failed save returns 1.
int main(int argc, char** argv) {
    // The offscreen platform is used only when the caller has chosen none, so a platform that was
    // set is kept.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QString output =
        argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("alerts.png");

    struct Sample {
        const char* caption;
        const char* text;
        int level;
    };
    const Sample samples[] = {
        {"[全グループ] \u30002025/12/08 09:00:00\u3000総務部 山田",
         "おはようございます。本日10時から全体朝礼を行います。\r\n会議室Aにお集まりください。", 0},
        {"[開発部] リリース\u30002025/12/08 12:30:15\u3000佐藤",
         "バージョン2.4のリリース作業を開始します。\r\n15時までサーバーへのデプロイは控えて"
         "ください。\r\n完了しましたらこちらでお知らせします。",
         10},
        {"許可復旧\u30002025/12/08 12:45:00",
         "Qelm Message Server に接続されました。\r\nHost Name : localhost , Port : http 8070", 13},
    };
    // On manual time nothing moves until advance is called, so the picture does not depend on real
    // timers.
    AlertWindowManager manager(nullptr, AlertWindowManager::TimeSource::Manual);
    for (const Sample& s : samples)
        manager.show(QString::fromUtf8(s.caption), QString::fromUtf8(s.text), s.level);
    manager.advance(AlertWindowManager::kShowDuration);

    QRect corner;
    for (const AlertWindow* w : manager.shownWindows())
        corner = corner.united(w->geometry());
    // Adds 40 px of desktop on the left and 32 px on top, while the right and bottom edges stay at
    // the stack's corner.
    corner.adjust(-40, -32, 0, 0);

    // A dark desktop behind, to show the alerts keep their own light look.
    QImage picture(corner.size(), QImage::Format_RGB32);
    QPainter painter(&picture);
    QLinearGradient desktop(0, 0, corner.width(), corner.height());
    desktop.setColorAt(0, QColor(0x1E, 0x2A, 0x3A));
    desktop.setColorAt(1, QColor(0x3E, 0x5C, 0x7A));
    painter.fillRect(picture.rect(), desktop);
    for (AlertWindow* w : manager.shownWindows())
        painter.drawPixmap(w->geometry().topLeft() - corner.topLeft(), w->grab());
    painter.end();

    if (!picture.save(output)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(output));
        return 1;
    }
    return 0;
}
