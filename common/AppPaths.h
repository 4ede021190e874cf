#pragma once

#include <QString>

namespace qelm {

// The settings file beside an executable: its full path with the extension replaced by
// ".ini" ("/opt/qelm/QelmServer" -> "/opt/qelm/QelmServer.ini", "a.b.exe" -> "a.b.ini").
QString settingsPathFor(const QString& executablePath);

} // namespace qelm
