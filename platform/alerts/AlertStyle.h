#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <QStringList>

class QPalette;

namespace qelm {

// The colours of one alert.
struct AlertColours {
    QColor gradientTop;
    QColor gradientBottom;
    QColor border;
    QColor separator;
    QColor text;
    QColor buttonHover;
    QColor buttonDown;
    QColor buttonEdge;

    bool operator==(const AlertColours&) const = default;
};

// Fonts and colours of the desktop alerts. Under a light palette: a light blue to white
// gradient with a blue border and black text. Under a dark one (its text lighter than its
// ground): the palette's own base, text and highlight colours, so that the alert matches
// the theme and its text stays readable. The message pictures keep their colours.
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

    // A palette whose text is lighter than its window ground.
    static bool isDark(const QPalette& palette);
    static AlertColours colours(const QPalette& palette);
};

} // namespace qelm
