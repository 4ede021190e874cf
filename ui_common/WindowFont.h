#pragma once

#include <QFont>

namespace qelm {

// The windows' font: Tahoma where installed, else a Japanese sans family (as the alerts).
QFont windowFontPixels(int pixelSize);
QFont windowFontPoints(int pointSize);

} // namespace qelm
