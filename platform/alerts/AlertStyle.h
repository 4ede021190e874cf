#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <QStringList>

namespace qelm {

// Fonts and colours of the desktop alerts: a light blue to white gradient with a blue border
// and black text, so the alert reads the same on light and dark desktops and themes.
class AlertStyle {
public:
    static constexpr int kCaptionPixelSize = 13;
    static constexpr int kTextPixelSize = 11;

    // Tahoma first, then Japanese sans families, in order of preference.
    static QStringList preferredFamilies();
    // The first of `candidates` that is installed; empty when none is.
    static QString firstInstalledFamily(const QStringList& candidates);
    // The first installed preferred family, else the desktop's general font family.
    static QString family();

    static QFont captionFont(); // bold, 13 pixels
    static QFont textFont();    // regular, 11 pixels

    static QColor gradientTop();
    static QColor gradientBottom();
    static QColor border();
    static QColor separator();
    static QColor text();
    static QColor buttonHover();
    static QColor buttonDown();
    static QColor buttonEdge();
};

} // namespace qelm
