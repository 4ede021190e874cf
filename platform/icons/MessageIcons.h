#pragma once

#include <QIcon>
#include <QImage>
#include <QList>
#include <QPixmap>

namespace qelm {

// The pictures every window of both programs shares, drawn by code:
// - the message icon set, indexed by a message's level: 0-4 flowers, 5-11 one tile picture
//   in seven tints, 12-15 plain rounded squares in four colours; 32 x 32, transparent ground;
// - the client's tray pictures, 16 x 16: TrayNormal and TrayFailure;
// - the application icon (message picture 11).
// Pixmaps are drawn on first use and kept in QPixmapCache; a QGuiApplication must exist.
class MessageIcons {
public:
    static constexpr int kCount = 16;
    static constexpr int kSize = 32;
    static constexpr int kTraySize = 16;
    static constexpr int kApplicationPicture = 11;
    enum TrayPicture { TrayNormal = 0, TrayFailure = 1 };
    static constexpr int kTrayCount = 2;

    // One message picture drawn at `size` pixels; a null image for an index out of range.
    static QImage drawMessage(int index, int size = kSize);
    // One tray picture drawn at `size` pixels; a null image for an index out of range.
    static QImage drawTray(int index, int size = kTraySize);

    // Cached pixmaps; a null pixmap for an index out of range (such as level -1).
    static QPixmap message(int index);
    static QPixmap tray(int index);
    // The whole sets in index order: the image lists of the windows.
    static QList<QPixmap> messageList();
    static QList<QPixmap> trayList();

    static QIcon messageIcon(int index);
    static QIcon trayIcon(int index);
    // Picture 11 at 16, 24, 32 and 48 pixels.
    static QIcon applicationIcon();
};

} // namespace qelm
