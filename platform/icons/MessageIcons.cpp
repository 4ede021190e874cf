/*
 * Draws the message, tray and application pictures with QPainter paths instead of loading image
 * files, and hands them out as images, pixmaps and icons. Each public draw call checks its index
 * and size. Then render makes a transparent square image, scaled so that a 32-unit design (16
 * units for the tray) fills it, and paintMessage or paintTray picks the picture by index. The
 * pixmap getters go through cached, which keys each picture by kind and by index (or by size, for
 * the application icon) in QPixmapCache, so a picture is drawn again only after the cache drops
 * it. The list and icon getters are built on the pixmap getters.
 */
#include "platform/icons/MessageIcons.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPixmapCache>
#include <QRadialGradient>
#include <array>
#include <functional>

namespace qelm {
namespace {

// Every picture is drawn on a 32-unit square (16 units for the tray) and scaled.
using Painter = std::function<void(QPainter&)>;

// The painter's scale maps design units onto pixels: size 48 with 32 units gives a factor of 1.5,
// so the centre (16, 16) lands at pixel (24, 24). The image starts fully transparent, so only what
// paint draws shows.
QImage render(int size, double units, const Painter& paint) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / units, size / units);
    paint(p);
    return image;
}

// Round joins and caps give every outline rounded corners and line ends; the width is in design
// units, so it scales with the picture.
QPen outline(const QColor& c, double width = 1.0) {
    QPen pen(c, width);
    pen.setJoinStyle(Qt::RoundJoin);
    pen.setCapStyle(Qt::RoundCap);
    return pen;
}

// `count` petals around (16, 16), each made by `petal` pointing up from the centre.
void petals(QPainter& p, int count, double startAngle, const QPainterPath& petal,
            const QBrush& fill, const QColor& edge) {
    // Each petal gets its own save/restore so translate and rotate do not pile up: petal i is
    // turned by startAngle + i * 360 / count degrees, 72 degrees apart for five petals.
    p.setPen(outline(edge, 0.8));
    p.setBrush(fill);
    for (int i = 0; i < count; ++i) {
        p.save();
        p.translate(16, 16);
        p.rotate(startAngle + i * 360.0 / count);
        p.drawPath(petal);
        p.restore();
    }
}

// The ellipse runs from the origin up to -length on the y axis, centred on it across its width, so
// once petals translates to (16, 16) it points outward from the centre.
QPainterPath ellipsePetal(double length, double width) {
    QPainterPath path;
    path.addEllipse(QRectF(-width / 2, -length, width, length));
    return path;
}

// Sets both pen and brush itself, so later drawing inherits them unless it sets its own.
void disc(QPainter& p, QPointF centre, double radius, const QColor& fill, const QColor& edge) {
    p.setPen(outline(edge, 0.8));
    p.setBrush(fill);
    p.drawEllipse(centre, radius, radius);
}

// 0: cherry blossom, five notched pink petals.
void cherryBlossom(QPainter& p) {
    // The petal starts and ends at the centre; the two short lines down to (0, -12) cut the notch
    // in its tip.
    QPainterPath petal;
    petal.moveTo(0, 0);
    petal.cubicTo(-9, -4, -8, -14, -2.5, -14.5);
    petal.lineTo(0, -12);
    petal.lineTo(2.5, -14.5);
    petal.cubicTo(8, -14, 9, -4, 0, 0);
    QRadialGradient fill(QPointF(16, 16), 15);
    fill.setColorAt(0, QColor(0xFF, 0xE4, 0xEE));
    fill.setColorAt(1, QColor(0xF4, 0x8F, 0xB4));
    petals(p, 5, 0, petal, fill, QColor(0xC8, 0x4D, 0x7E));
    disc(p, {16, 16}, 3, QColor(0xF5, 0xD0, 0x3B), QColor(0xC0, 0x8A, 0x10));
}

// 1: sunflower, many narrow yellow petals round a large brown centre.
void sunflower(QPainter& p) {
    // Fourteen petals 15 units long reach from the centre to radius 15. The brown disc is drawn
    // after them so it covers their inner ends.
    petals(p, 14, 0, ellipsePetal(15, 5), QColor(0xFF, 0xC8, 0x1A), QColor(0xC9, 0x8A, 0x00));
    disc(p, {16, 16}, 6.5, QColor(0x7A, 0x48, 0x1E), QColor(0x4A, 0x2A, 0x0E));
    // No pen, so the seed dots are plain filled spots without outlines.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x4A, 0x2A, 0x0E));
    for (const QPointF d :
         {QPointF(14, 14), QPointF(18, 14), QPointF(16, 17), QPointF(13.5, 18), QPointF(18.5, 18)})
        p.drawEllipse(d, 0.9, 0.9);
}

// 2: four round blue petals with a white eye.
void blueFlower(QPainter& p) {
    // Four circles of radius 7, centred 7.5 units from the middle on each axis, overlap in the
    // centre; the white and yellow discs drawn afterwards cover that overlap.
    p.setPen(outline(QColor(0x24, 0x4E, 0xA0), 0.8));
    p.setBrush(QColor(0x4C, 0x82, 0xE4));
    for (const QPointF c :
         {QPointF(16, 8.5), QPointF(23.5, 16), QPointF(16, 23.5), QPointF(8.5, 16)})
        p.drawEllipse(c, 7, 7);
    disc(p, {16, 16}, 4, Qt::white, QColor(0x24, 0x4E, 0xA0));
    disc(p, {16, 16}, 1.8, QColor(0xF5, 0xD0, 0x3B), QColor(0xC0, 0x8A, 0x10));
}

// 3: red tulip on a green stem with a leaf.
void tulip(QPainter& p) {
    const QColor green(0x3A, 0x9A, 0x3A);
    // Stem and leaf come first so the cup, drawn last, hides the stem's top between y 17 and 19.
    p.setPen(outline(green.darker(140), 2.2));
    p.drawLine(QPointF(16, 17), QPointF(16, 30));
    QPainterPath leaf;
    leaf.moveTo(16, 29);
    leaf.cubicTo(10, 27, 7, 22, 7, 18);
    leaf.cubicTo(11, 20, 14, 23, 16, 27);
    p.setPen(outline(green.darker(150), 0.8));
    p.setBrush(green);
    p.drawPath(leaf);
    QPainterPath cup;
    // The top edge zigzags through (8, 6), (16, 3) and (24, 6) with dips at x 12 and 20; two
    // curves then close the cup round its bottom at y 19.
    cup.moveTo(8, 6);
    cup.lineTo(12, 10);
    cup.lineTo(16, 3);
    cup.lineTo(20, 10);
    cup.lineTo(24, 6);
    cup.cubicTo(25, 14, 23, 19, 16, 19);
    cup.cubicTo(9, 19, 7, 14, 8, 6);
    QLinearGradient fill(8, 3, 24, 19);
    fill.setColorAt(0, QColor(0xFF, 0x6A, 0x5A));
    fill.setColorAt(1, QColor(0xC8, 0x1E, 0x1E));
    p.setPen(outline(QColor(0x8E, 0x10, 0x10), 0.9));
    p.setBrush(fill);
    p.drawPath(cup);
}

// 4: purple morning glory, a round trumpet with a white star.
void morningGlory(QPainter& p) {
    // Stops at 0, 0.45 and 1 give a light throat fading to a dark rim at radius 14, just beyond
    // the drawn radius of 13.5.
    QRadialGradient fill(QPointF(16, 16), 14);
    fill.setColorAt(0, QColor(0xE8, 0xD4, 0xF8));
    fill.setColorAt(0.45, QColor(0xA8, 0x6C, 0xE0));
    fill.setColorAt(1, QColor(0x6E, 0x2C, 0xA8));
    p.setPen(outline(QColor(0x50, 0x1C, 0x80), 0.8));
    p.setBrush(fill);
    p.drawEllipse(QPointF(16, 16), 13.5, 13.5);
    p.setPen(outline(QColor(255, 255, 255, 220), 1.4));
    // Five white strokes 72 degrees apart, from radius 3 to 12.5, make the star; the centre disc
    // drawn next covers their inner ends.
    for (int i = 0; i < 5; ++i) {
        p.save();
        p.translate(16, 16);
        p.rotate(i * 72.0);
        p.drawLine(QPointF(0, -3), QPointF(0, -12.5));
        p.restore();
    }
    disc(p, {16, 16}, 3, Qt::white, QColor(0xC0, 0xA0, 0xE0));
}

// 5-11: a bevelled tile of four inset squares, in a tint.
void tile(QPainter& p, const QColor& tint) {
    // A vertical gradient from a lighter to a darker shade of the tint gives the bevel. The four
    // half-transparent squares, 8 units wide at 7 and 17 on each axis, leave a 2-unit gap between
    // them.
    QLinearGradient fill(0, 2, 0, 30);
    fill.setColorAt(0, tint.lighter(145));
    fill.setColorAt(1, tint.darker(115));
    p.setPen(outline(tint.darker(165), 1.0));
    p.setBrush(fill);
    p.drawRoundedRect(QRectF(2.5, 2.5, 27, 27), 5, 5);
    p.setPen(outline(tint.darker(140), 0.8));
    p.setBrush(QColor(255, 255, 255, 120));
    for (const QPointF corner : {QPointF(7, 7), QPointF(17, 7), QPointF(7, 17), QPointF(17, 17)})
        p.drawRoundedRect(QRectF(corner, QSizeF(8, 8)), 1.5, 1.5);
    // The gloss fades from half-opaque white to fully transparent over the upper half and is drawn
    // last, over the squares.
    QLinearGradient gloss(0, 3, 0, 16);
    gloss.setColorAt(0, QColor(255, 255, 255, 140));
    gloss.setColorAt(1, QColor(255, 255, 255, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(gloss);
    p.drawRoundedRect(QRectF(4, 3.5, 24, 12), 4, 4);
}

// 12-15: a plain rounded square.
void plainSquare(QPainter& p, const QColor& colour) {
    p.setPen(outline(colour.darker(135), 1.0));
    p.setBrush(colour);
    p.drawRoundedRect(QRectF(3.5, 3.5, 25, 25), 5, 5);
}

// Indexes 5 to 11 map to these seven tints in order, through index - 5.
const std::array<QColor, 7> kTileTints = {
    QColor(0xD9, 0x36, 0x3E), QColor(0xF0, 0x8A, 0x24), QColor(0xE6, 0xC0, 0x1C),
    QColor(0x3B, 0xA5, 0x5C), QColor(0x1F, 0xA5, 0xB8), QColor(0x2F, 0x6F, 0xD6),
    QColor(0x8A, 0x4F, 0xD0),
};

const std::array<QColor, 4> kSquareColours = {
    QColor(0xE0, 0x44, 0x3E), // 12 red
    QColor(0x3C, 0xB0, 0x4A), // 13 green
    QColor(0x2E, 0x78, 0xD8), // 14 blue
    QColor(0xF2, 0xB1, 0x1A), // 15 amber
};

// Indexes 0 to 4 each have their own picture; any other index up to 11 is a tile, and the rest are
// plain squares, so index 12 takes kSquareColours[0]. Only indexes the public methods have already
// checked against kCount reach here, which keeps index - 12 within the four colours.
void paintMessage(QPainter& p, int index) {
    switch (index) {
    case 0:
        return cherryBlossom(p);
    case 1:
        return sunflower(p);
    case 2:
        return blueFlower(p);
    case 3:
        return tulip(p);
    case 4:
        return morningGlory(p);
    default:
        if (index <= 11)
            return tile(p, kTileTints[static_cast<size_t>(index - 5)]);
        return plainSquare(p, kSquareColours[static_cast<size_t>(index - 12)]);
    }
}

// The tray pictures: a white envelope on a green square; on failure the square is grey and
// crossed out in red.
void paintTray(QPainter& p, int index) {
    // Any index other than TrayFailure draws the normal picture; drawTray has already limited
    // index to 0 or 1.
    const bool failure = index == MessageIcons::TrayFailure;
    const QColor base = failure ? QColor(0x8C, 0x8C, 0x8C) : QColor(0x2E, 0x9E, 0x48);
    QLinearGradient fill(0, 1, 0, 15);
    fill.setColorAt(0, base.lighter(125));
    fill.setColorAt(1, base.darker(110));
    p.setPen(outline(base.darker(160), 0.8));
    p.setBrush(fill);
    p.drawRoundedRect(QRectF(1, 1, 14, 14), 3, 3);
    // The envelope is an outlined 8 by 6 rectangle plus a V from its top corners that meets at (8,
    // 8.5) as the flap.
    p.setPen(outline(Qt::white, 1.0));
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRectF(4, 5, 8, 6));
    p.drawPolyline(QList<QPointF>{{4, 5}, {8, 8.5}, {12, 5}});
    if (failure) {
        // The thick red cross is drawn last so it lies over the envelope.
        p.setPen(outline(QColor(0xE0, 0x1E, 0x1E), 2.2));
        p.drawLine(QPointF(3.5, 3.5), QPointF(12.5, 12.5));
        p.drawLine(QPointF(12.5, 3.5), QPointF(3.5, 12.5));
    }
}

// Looks the key up in the application-wide QPixmapCache and calls draw only on a miss, storing the
// result. The prefixes message, tray and application keep the three kinds in separate entries.
QPixmap cached(const QString& key, const std::function<QImage()>& draw) {
    QPixmap pixmap;
    if (!QPixmapCache::find(key, &pixmap)) {
        pixmap = QPixmap::fromImage(draw());
        QPixmapCache::insert(key, pixmap);
    }
    return pixmap;
}

} // namespace

// Returns a null QImage for an index outside 0 to 15 or a size of zero or less, before any
// painting, because paintMessage indexes its colour tables by index.
QImage MessageIcons::drawMessage(int index, int size) {
    if (index < 0 || index >= kCount || size <= 0)
        return {};
    return render(size, 32, [index](QPainter& p) { paintMessage(p, index); });
}

QImage MessageIcons::drawTray(int index, int size) {
    if (index < 0 || index >= kTrayCount || size <= 0)
        return {};
    return render(size, 16, [index](QPainter& p) { paintTray(p, index); });
}

// On a miss the picture is drawn at the default 32 pixels. The range check comes first, so a level
// such as -1 creates no cache entry.
QPixmap MessageIcons::message(int index) {
    if (index < 0 || index >= kCount)
        return {};
    return cached(QStringLiteral("qelm/message/%1").arg(index),
                  [index] { return drawMessage(index); });
}

QPixmap MessageIcons::tray(int index) {
    if (index < 0 || index >= kTrayCount)
        return {};
    return cached(QStringLiteral("qelm/tray/%1").arg(index), [index] { return drawTray(index); });
}

// Appends every index from 0 to kCount - 1, so a pixmap's position in the list equals its message
// level.
QList<QPixmap> MessageIcons::messageList() {
    QList<QPixmap> list;
    for (int i = 0; i < kCount; ++i)
        list.append(message(i));
    return list;
}

QList<QPixmap> MessageIcons::trayList() {
    return {tray(TrayNormal), tray(TrayFailure)};
}

// A null pixmap gives an empty QIcon rather than an icon built from it.
QIcon MessageIcons::messageIcon(int index) {
    const QPixmap pixmap = message(index);
    return pixmap.isNull() ? QIcon() : QIcon(pixmap);
}

QIcon MessageIcons::trayIcon(int index) {
    const QPixmap pixmap = tray(index);
    return pixmap.isNull() ? QIcon() : QIcon(pixmap);
}

// Each size has its own cache key and is painted from the design at that size rather than scaled
// from one bitmap, giving Qt four pixmaps to choose from.
QIcon MessageIcons::applicationIcon() {
    QIcon icon;
    for (const int size : {16, 24, 32, 48})
        icon.addPixmap(cached(QStringLiteral("qelm/application/%1").arg(size),
                              [size] { return drawMessage(kApplicationPicture, size); }));
    return icon;
}

} // namespace qelm
