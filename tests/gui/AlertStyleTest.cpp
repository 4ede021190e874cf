/*
 * Checks how the alert fonts are chosen: the list of preferred families, the lookup that returns
 * the first installed family in that list, and the caption and text fonts built from the chosen
 * family. The fonts are checked against what the font system really resolves, not only against
 * what was requested.
 */
#include "platform/alerts/AlertStyle.h"

#include "tests/support/TestFiles.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <gtest/gtest.h>

using namespace qelm;

TEST(AlertStyle, PrefersTahomaThenJapaneseSansFamilies) {
    const QStringList preferred = AlertStyle::preferredFamilies();
    ASSERT_FALSE(preferred.isEmpty());
    EXPECT_EQ(preferred.first(), QStringLiteral("Tahoma"));
    EXPECT_TRUE(preferred.contains(QStringLiteral("IPAPGothic")));
}

TEST(AlertStyle, PicksTheFirstInstalledFamily) {
    QStringList installed;
    for (const QString& name : QFontDatabase::families()) {
        if (QFontDatabase::hasFamily(name))
            installed.append(name);
    }
    // Two installed families are needed to show that the lookup keeps the list's order rather than
    // the database's: installed[1] is listed first and must win.
    ASSERT_GE(installed.size(), 2);
    const QString missing = QStringLiteral("No Such Family Qelm");
    // When no family in the list is installed, the result is an empty string.
    EXPECT_EQ(AlertStyle::firstInstalledFamily({missing}), QString());
    EXPECT_EQ(AlertStyle::firstInstalledFamily({missing, installed[1], installed[0]}),
              installed[1]);
}

TEST(AlertStyle, FontsUseAnInstalledFamilyAtTheirPixelSizes) {
    const QString family = AlertStyle::family();
    EXPECT_TRUE(QFontDatabase::hasFamily(family)) << family.toStdString();

    const QFont caption = AlertStyle::captionFont();
    const QFont text = AlertStyle::textFont();
    EXPECT_EQ(caption.pixelSize(), 13);
    EXPECT_TRUE(caption.bold());
    EXPECT_EQ(text.pixelSize(), 11);
    EXPECT_FALSE(text.bold());
    for (const QFont& font : {caption, text}) {
        // What the font system really gives, not only what was asked for.
        EXPECT_EQ(QFontInfo(font).family(), family);
        // Only a fallback family is checked for glyphs, and it must hold a kana and a kanji
        // itself.
        if (family != QStringLiteral("Tahoma")) {
            // A Japanese fallback must hold kana and kanji itself.
            const QFontMetrics metrics(font);
            EXPECT_TRUE(metrics.inFont(QChar(0x3042))); // あ
            EXPECT_TRUE(metrics.inFont(QChar(0x6F22))); // 漢
        }
    }
}
