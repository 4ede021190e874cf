#include "ui_common/WindowFont.h"

#include "platform/alerts/AlertStyle.h"

namespace qelm {

QFont windowFontPixels(int pixelSize) {
    QFont font(AlertStyle::family());
    font.setPixelSize(pixelSize);
    return font;
}

QFont windowFontPoints(int pointSize) {
    QFont font(AlertStyle::family());
    font.setPointSize(pointSize);
    return font;
}

} // namespace qelm
