#pragma once

#include <QString>
#include <QStringList>

namespace qelm::xdg {

// The per-user base folders of the XDG base directory rules, without trailing "/": the
// variable's value when it holds an absolute path, else the default under the home folder.
QString configHome(); // $XDG_CONFIG_HOME, ~/.config
QString stateHome();  // $XDG_STATE_HOME, ~/.local/state
// The system-wide configuration folders, most important first: the absolute entries of
// $XDG_CONFIG_DIRS, or /etc/xdg when it has none.
QStringList configDirs();
// `relativePath` under each of configDirs(), in the same order (whether the file exists or not).
QStringList configFiles(const QString& relativePath);

} // namespace qelm::xdg
