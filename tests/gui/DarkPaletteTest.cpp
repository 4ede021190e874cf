/*
 * Checks that alert windows and history rows draw their ground and text from the current palette,
 * once with a light and once with a dark palette. Each test renders to an image and reads pixels
 * back, then checks the ground's lightness and the text's contrast against that ground. The
 * contrast helper computes a luminance ratio, and textContrast keeps the highest ratio found in a
 * box. The alert test sets the application-wide palette, and TearDown restores the default
 * afterwards.
 */
#include "platform/alerts/AlertWindowManager.h"
#include "platform/icons/MessageIcons.h"
#include "ui_common/HistoryCellDelegate.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QPalette>
#include <QStandardItemModel>
#include <QStyleOptionViewItem>
#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>

using namespace qelm;

namespace {

QPalette darkPalette() {
    QPalette p;
    p.setColor(QPalette::Window, QColor(0x2B, 0x2B, 0x2B));
    p.setColor(QPalette::WindowText, QColor(0xEE, 0xEE, 0xEE));
    p.setColor(QPalette::Base, QColor(0x1E, 0x1E, 0x1E));
    p.setColor(QPalette::Text, QColor(0xEE, 0xEE, 0xEE));
    p.setColor(QPalette::Button, QColor(0x35, 0x35, 0x35));
    p.setColor(QPalette::ButtonText, QColor(0xEE, 0xEE, 0xEE));
    p.setColor(QPalette::Highlight, QColor(0x2F, 0x65, 0xB0));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Link, QColor(0x7D, 0xB3, 0xFF));
    return p;
}

// Button, ButtonText and Link are not set here, so they keep the default palette's colours.
QPalette lightPalette() {
    QPalette p;
    p.setColor(QPalette::Window, QColor(0xEF, 0xEF, 0xEF));
    p.setColor(QPalette::WindowText, Qt::black);
    p.setColor(QPalette::Base, Qt::white);
    p.setColor(QPalette::Text, Qt::black);
    p.setColor(QPalette::Highlight, QColor(0x30, 0x8C, 0xC6));
    p.setColor(QPalette::HighlightedText, Qt::white);
    return p;
}

// The contrast ratio of two colours as the web's accessibility rules define it (1 to 21).
double contrast(QColor a, QColor b) {
    const auto luminance = [](QColor c) {
        const auto channel = [](float v) {
            // Linearises one sRGB channel in the range 0 to 1: small values scale linearly and the
            // rest follow the 2.4 power curve, so 0 maps to 0 and 1 maps to 1.
            return v <= 0.03928f ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) +
               0.0722 * channel(c.blueF());
    };
    const double la = luminance(a);
    const double lb = luminance(b);
    // The 0.05 offset keeps black from dividing by zero. For example, white against black gives (1
    // + 0.05) / (0 + 0.05) = 21, and a colour against itself gives 1.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The strongest contrast of any pixel in `box` against `ground`: how readable its text is.
double textContrast(const QImage& image, const QRect& box, QColor ground) {
    // Starting at 1, the ratio of a colour with itself, means a box that shows only ground scores
    // 1. QRect's right() and bottom() are inclusive, so QRect(2, 2, 200, 16) scans x from 2 to 201
    // and y from 2 to 17.
    double best = 1;
    for (int y = box.top(); y <= box.bottom(); ++y)
        for (int x = box.left(); x <= box.right(); ++x)
            best = std::max(best, contrast(image.pixelColor(x, y), ground));
    return best;
}

struct PaletteCase {
    const char* name;
    QPalette palette;
    bool dark;
};

// Both tests loop over these cases, and the dark flag chooses which lightness expectation applies.
const PaletteCase kPalettes[] = {{"light", lightPalette(), false}, {"dark", darkPalette(), true}};

class PaletteTest : public ::testing::Test {
protected:
    // Restores the default palette so a case's QApplication::setPalette does not carry into later
    // tests.
    void TearDown() override { QApplication::setPalette(QPalette()); }
};

TEST_F(PaletteTest, AlertsTakeTheirGroundAndTextFromThePaletteAndKeepTheirPictures) {
    for (const PaletteCase& c : kPalettes) {
        QApplication::setPalette(c.palette);
        AlertWindowManager manager{nullptr, AlertWindowManager::TimeSource::Manual};
        AlertWindow* w =
            manager.show(QStringLiteral("■お知らせ"), QStringLiteral("本日の会議は中止"), 12);
        // The window is grabbed only after the manual clock has advanced by kShowDuration.
        manager.advance(AlertWindowManager::kShowDuration);
        const QImage shot = w->grab().toImage();
        // A place of plain ground below the text, and the ground beside the caption.
        const QColor ground = shot.pixelColor(300, AlertWindow::kHeight - 8);
        if (c.dark) {
            EXPECT_LT(ground.lightness(), 80) << c.name;
        } else {
            EXPECT_GT(ground.lightness(), 240) << c.name; // the light blue to white gradient
        }
        const QColor captionGround = shot.pixelColor(300, 12);
        // 7.0 is a stricter bar than the row test's. The caption is measured against the ground
        // beside it, and the body text against the pixel at (300, 55).
        EXPECT_GE(textContrast(shot, QRect(8, 4, 120, 18), captionGround), 7.0) << c.name;
        EXPECT_GE(textContrast(shot, QRect(60, 40, 200, 30), shot.pixelColor(300, 55)), 7.0)
            << c.name;
        // The picture's middle (26, 51) is the message picture's own colour.
        EXPECT_EQ(shot.pixel(26, 51), MessageIcons::message(12).toImage().pixel(16, 16)) << c.name;
    }
}

TEST_F(PaletteTest, HistoryRowsTakeTheirGroundAndTextFromThePalette) {
    QStandardItemModel model(1, 1);
    model.setItem(0, 0, new QStandardItem(QStringLiteral("■ 2026/12/13 会議室の変更 [総務/]")));
    // The lambda returns the same note for every row, and the same string is passed to noteRect
    // below so the measured box matches what was drawn.
    const HistoryCellDelegate delegate([](int) { return QStringLiteral("既読 3/5"); });
    for (const PaletteCase& c : kPalettes) {
        for (const bool focused : {false, true}) {
            QImage image(320, 40, QImage::Format_ARGB32);
            // Magenta marks pixels the delegate leaves unpainted, which would fail the ground
            // checks at (310, 2).
            image.fill(Qt::magenta);
            QStyleOptionViewItem option;
            option.rect = image.rect();
            option.palette = c.palette;
            option.font = QApplication::font();
            option.fontMetrics = QFontMetrics(option.font);
            option.state = QStyle::State_Enabled;
            if (focused)
                option.state |= QStyle::State_HasFocus;
            QPainter painter(&image);
            delegate.paint(&painter, option, model.index(0, 0));
            painter.end();

            const QColor ground = image.pixelColor(310, 2);
            // Ground lightness is checked only for unfocused rows, while contrast is checked in
            // both states.
            if (c.dark && !focused) {
                EXPECT_LT(ground.lightness(), 60) << c.name;
            }
            if (!c.dark && !focused) {
                EXPECT_EQ(ground, QColor(Qt::white)) << c.name;
            }
            EXPECT_GE(textContrast(image, QRect(2, 2, 200, 16), ground), 4.5)
                << c.name << (focused ? " focused" : "");
            // The note in the bottom right corner is readable too.
            const QRect note = HistoryCellDelegate::noteRect(image.rect(), option.fontMetrics,
                                                             QStringLiteral("既読 3/5"));
            // The note is held to 3.0 rather than the 4.5 used for the main text.
            EXPECT_GE(textContrast(image, note, ground), 3.0) << c.name;
        }
    }
}

} // namespace
