#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace qelm {

// The settings file beside an executable: its full path with the extension replaced by
// ".ini" ("/opt/qelm/QelmServer" -> "/opt/qelm/QelmServer.ini", "a.b.exe" -> "a.b.ini").
QString settingsPathFor(const QString& executablePath);

// Where a program keeps its settings file and resolves relative file names (its log, and the
// server's data files).
struct ProgramFiles {
    QString settingsPath{};
    // Becomes the current folder at start; empty: the current folder stays.
    QString workingFolder{};
    // What the autostart entry passes to start the program the same way again.
    QStringList startArguments{};

    friend bool operator==(const ProgramFiles&, const ProgramFiles&) = default;
};

// The files of the program at `executablePath`, given the value of its --ini option (empty
// when not given) and whether its folder can be written:
// - --ini FILE: that file (made absolute, also for the autostart entry); the current folder
//   stays;
// - a writable folder (the build folder): the settings file beside the executable; the current
//   folder stays;
// - else (an installed program): $XDG_CONFIG_HOME/qelm/<name>.ini, relative files in
//   $XDG_STATE_HOME/qelm/.
ProgramFiles programFilesFor(const QString& executablePath, const QString& iniArgument,
                             bool folderWritable);

// programFilesFor for the running program, without side effects.
ProgramFiles runningProgramFiles(const QString& iniArgument);

// programFilesFor for the running program; creates the folders it chose, enters the working
// folder and hands the start arguments to the autostart entry. Returns the settings file, or
// std::nullopt after a line on stderr when a folder cannot be made or entered.
std::optional<QString> enterProgramFiles(const QString& iniArgument);

// The --help text of the --ini option.
QString iniOptionHelp();

// The tray tip of a program in `folder` (its path ending in "/"): "qelm " and the last word
// of the folder's name ("/opt/Notice Board/" -> "qelm Board").
QString trayTip(const QString& folder);

} // namespace qelm
