/*
 * Picks the alert font family and builds the alert colour set from a palette. family() takes the
 * first preferred family the font database reports as installed, else the desktop's general font,
 * and both fonts are rebuilt from it on each call. colours() returns a fixed light set unless
 * isDark finds the palette's text lighter than its window. In that case the colours are mixed from
 * the palette's base and highlight.
 */
#include "platform/alerts/AlertStyle.h"

#include <QFontDatabase>
#include <QPalette>

namespace qelm {

QStringList AlertStyle::preferredFamilies() {
    return {QStringLiteral("Tahoma"),
            QStringLiteral("IPAPGothic"),
            QStringLiteral("IPAGothic"),
            QStringLiteral("Noto Sans CJK JP"),
            QStringLiteral("Source Han Sans JP"),
            QStringLiteral("VL PGothic"),
            QStringLiteral("TakaoPGothic")};
}

QString AlertStyle::firstInstalledFamily(const QStringList& candidates) {
    for (const QString& name : candidates) {
        if (QFontDatabase::hasFamily(name))
            return name;
    }
    return {};
}

QString AlertStyle::family() {
    const QString installed = firstInstalledFamily(preferredFamilies());
    // An empty result means none of the preferred families is installed.
    return installed.isEmpty() ? QFontDatabase::systemFont(QFontDatabase::GeneralFont).family()
                               : installed;
}

QFont AlertStyle::captionFont() {
    QFont font(family());
    font.setPixelSize(kCaptionPixelSize);
    font.setBold(true);
    return font;
}

QFont AlertStyle::textFont() {
    QFont font(family());
    font.setPixelSize(kTextPixelSize);
    return font;
}

bool AlertStyle::isDark(const QPalette& palette) {
    // Lightness alone decides: a window lighter than or as light as its text counts as light.
    return palette.color(QPalette::Window).lightness() <
           palette.color(QPalette::WindowText).lightness();
}

AlertColours AlertStyle::colours(const QPalette& palette) {
    if (!isDark(palette))
        return {.gradientTop = {0xC9, 0xDD, 0xF9},
                .gradientBottom = {0xFF, 0xFF, 0xFF},
                .border = {0x3B, 0x61, 0x9C},
                .separator = {0x9E, 0xBE, 0xEB},
                .text = {0x00, 0x00, 0x00},
                .buttonHover = {0xFF, 0xE7, 0xA2},
                .buttonDown = {0xFF, 0xBD, 0x69},
                .buttonEdge = {0x00, 0x00, 0x80}};
    const QColor base = palette.color(QPalette::Base);
    const QColor accent = palette.color(QPalette::Highlight);
    // `part` of the accent over the base.
    const auto tint = [&](double part) {
        return QColor::fromRgbF(
            static_cast<float>(base.redF() + (accent.redF() - base.redF()) * part),
            static_cast<float>(base.greenF() + (accent.greenF() - base.greenF()) * part),
            static_cast<float>(base.blueF() + (accent.blueF() - base.blueF()) * part));
    };
    return {.gradientTop = tint(0.3),
            .gradientBottom = base,
            .border = accent,
            .separator = tint(0.6),
            .text = palette.color(QPalette::Text),
            .buttonHover = tint(0.45),
            .buttonDown = accent,
            .buttonEdge = accent.lighter(140)};
}

} // namespace qelm
