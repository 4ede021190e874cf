#include "platform/alerts/AlertStyle.h"

#include <QFontDatabase>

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

QColor AlertStyle::gradientTop() {
    return {0xC9, 0xDD, 0xF9};
}
QColor AlertStyle::gradientBottom() {
    return {0xFF, 0xFF, 0xFF};
}
QColor AlertStyle::border() {
    return {0x3B, 0x61, 0x9C};
}
QColor AlertStyle::separator() {
    return {0x9E, 0xBE, 0xEB};
}
QColor AlertStyle::text() {
    return {0x00, 0x00, 0x00};
}
QColor AlertStyle::buttonHover() {
    return {0xFF, 0xE7, 0xA2};
}
QColor AlertStyle::buttonDown() {
    return {0xFF, 0xBD, 0x69};
}
QColor AlertStyle::buttonEdge() {
    return {0x00, 0x00, 0x80};
}

} // namespace qelm
