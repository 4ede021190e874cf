#pragma once

#include <QString>

namespace qelm {

// The settings file beside an executable: its full path with the extension replaced by
// ".ini" ("/opt/qelm/QelmServer" -> "/opt/qelm/QelmServer.ini", "a.b.exe" -> "a.b.ini").
QString settingsPathFor(const QString& executablePath);

// The tray tip of a program in `folder` (its path ending in "/"): "qelm " and the last word
// of the folder's name ("/opt/Notice Board/" -> "qelm Board").
QString trayTip(const QString& folder);

} // namespace qelm
