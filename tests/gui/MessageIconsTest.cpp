/*
 * Checks the pictures MessageIcons draws: sixteen 32-pixel message pictures, two 16-pixel tray
 * pictures and an application icon in several sizes. Every picture is expected to have transparent
 * corners and a well-filled middle. Pixmaps are turned into ARGB32 images before comparing, so
 * equality is decided by pixels. alphaMask then keeps only the opacity, so shapes can be compared
 * without their colours. Further tests check that an index out of range gives a null picture, and
 * that asking twice returns the same cached pixmap.
 */
#include "platform/icons/MessageIcons.h"

#include <QImage>
#include <gtest/gtest.h>

using namespace qelm;

namespace {

// Converting to one format makes QImage equality compare pixel values rather than storage formats.
QImage argb(const QPixmap& pixmap) {
    return pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
}

// The picture's outline: opaque where it is painted, regardless of colour.
QImage alphaMask(const QImage& image) {
    return image.convertToFormat(QImage::Format_Alpha8);
}

// `last` comes from the width and is used for both coordinates, so the image must be square. Every
// image passed here is square.
void expectTransparentCornersAndPaintedMiddle(const QImage& image, const std::string& what) {
    const int last = image.width() - 1;
    for (const QPoint corner : {QPoint(0, 0), QPoint(last, 0), QPoint(0, last), QPoint(last, last)})
        EXPECT_EQ(qAlpha(image.pixel(corner)), 0) << what;
    int opaque = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            opaque += qAlpha(image.pixel(x, y)) == 255;
    }
    // More than an eighth of the pixels must be fully opaque: over 128 of 1024 at 32×32, and over
    // 32 of 256 at 16×16.
    EXPECT_GT(opaque, image.width() * image.height() / 8) << what;
}

} // namespace

TEST(MessageIcons, SixteenDistinctPicturesOf32OnTransparentGround) {
    const QList<QPixmap> list = MessageIcons::messageList();
    ASSERT_EQ(list.size(), 16);
    for (int i = 0; i < list.size(); ++i) {
        const std::string what = "picture " + std::to_string(i);
        EXPECT_EQ(list[i].size(), QSize(32, 32)) << what;
        EXPECT_TRUE(list[i].hasAlphaChannel()) << what;
        expectTransparentCornersAndPaintedMiddle(argb(list[i]), what);
        // Each picture is compared with every earlier one, which makes 120 pairs for sixteen
        // pictures.
        for (int j = 0; j < i; ++j)
            EXPECT_NE(argb(list[i]), argb(list[j])) << what << " equals picture " << j;
    }
}

TEST(MessageIcons, TilesShareOneShapeAndSquaresAreOneColour) {
    // 5-11: one picture in seven tints, so the same outline everywhere.
    const QImage tileShape = alphaMask(argb(MessageIcons::message(5)));
    for (int i = 6; i <= 11; ++i)
        EXPECT_EQ(alphaMask(argb(MessageIcons::message(i))), tileShape) << i;
    // 12-15: plain, one colour across the inside; the same outline.
    const QImage squareShape = alphaMask(argb(MessageIcons::message(12)));
    // Starting at 12 compares picture 12's shape with itself. The loop still checks picture 12's
    // colour at the three sample points.
    for (int i = 12; i <= 15; ++i) {
        const QImage image = argb(MessageIcons::message(i));
        EXPECT_EQ(alphaMask(image), squareShape) << i;
        // The three sample points lie well inside the 32×32 square, so equal colours there mean an
        // even fill.
        EXPECT_EQ(image.pixel(16, 16), image.pixel(8, 22)) << i;
        EXPECT_EQ(image.pixel(16, 16), image.pixel(24, 9)) << i;
    }
}

TEST(MessageIcons, IndexOutsideTheSetHasNoPicture) {
    // -1 lies just below the range, 16 is the first index past the last picture, and 100 is far
    // outside.
    for (const int index : {-1, 16, 100}) {
        EXPECT_TRUE(MessageIcons::message(index).isNull()) << index;
        EXPECT_TRUE(MessageIcons::messageIcon(index).isNull()) << index;
    }
    // There are two tray pictures, so index 2 is the first one out of range.
    EXPECT_TRUE(MessageIcons::tray(2).isNull());
}

TEST(MessageIcons, PixmapsAreDrawnOnceAndShared) {
    // Equal cache keys mean the two calls return the same shared pixmap data, not a fresh drawing.
    EXPECT_EQ(MessageIcons::message(3).cacheKey(), MessageIcons::message(3).cacheKey());
    EXPECT_EQ(MessageIcons::tray(1).cacheKey(), MessageIcons::tray(1).cacheKey());
}

TEST(MessageIcons, TrayPicturesAreSixteenAndClearlyDifferent) {
    const QList<QPixmap> tray = MessageIcons::trayList();
    ASSERT_EQ(tray.size(), 2);
    const QImage normal = argb(tray[MessageIcons::TrayNormal]);
    const QImage failure = argb(tray[MessageIcons::TrayFailure]);
    for (const QImage& image : {normal, failure}) {
        EXPECT_EQ(image.size(), QSize(16, 16));
        expectTransparentCornersAndPaintedMiddle(image, "tray");
    }
    // Clearly different: most painted pixels change colour, not a detail.
    int differing = 0;
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x)
            differing += normal.pixel(x, y) != failure.pixel(x, y);
    }
    // More than 128 of the 256 pixels must differ between the normal and the failure picture.
    EXPECT_GT(differing, 16 * 16 / 2);
}

TEST(MessageIcons, ApplicationIconIsPictureElevenInFourSizes) {
    const QIcon icon = MessageIcons::applicationIcon();
    const QList<QSize> sizes = icon.availableSizes();
    for (const int size : {16, 24, 32, 48})
        EXPECT_TRUE(sizes.contains(QSize(size, size))) << size;
    // At 32 pixels the icon must match message picture 11 pixel for pixel.
    EXPECT_EQ(argb(icon.pixmap(QSize(32, 32))), argb(MessageIcons::message(11)));
    EXPECT_EQ(icon.pixmap(QSize(48, 48)).size(), QSize(48, 48));
}
