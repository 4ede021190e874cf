#pragma once

#include <QString>

namespace qelm {

// Opens a text file in the desktop's viewer for its type ("xdg-open"), without waiting for
// the viewer. `program` replaces the opener (tests). False when it could not be started;
// the caller reports nothing.
bool openInTextViewer(const QString& path, const QString& program = QStringLiteral("xdg-open"));

} // namespace qelm
