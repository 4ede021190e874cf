#pragma once

#include <QString>

namespace qelm {

// Registration of the running program for the user's log-on: a desktop entry in the
// per-user autostart folder stands for the shortcut of a Windows Startup folder.

// The per-user autostart folder without trailing "/": $XDG_CONFIG_HOME/autostart when that
// variable holds an absolute path, else ~/.config/autostart.
QString GetStartupFolder();
// The running program's folder, with trailing "/".
QString GetFolderName();
// The running program's file name (its path without the folder part).
QString GetExeName();

// Writes "<SavePath>/<file name of ShortcutPath without its last extension>.desktop",
// creating SavePath when missing and replacing an existing file atomically. Its Exec starts
// ExecFilePath and its Path is ExecFilePath's folder. False, with nothing written, when the
// entry cannot be built or written.
bool CreateShortCut(const QString& ShortcutPath, const QString& ExecFilePath,
                    const QString& SavePath);

// The three look-ups and CreateShortCut for the running program: what the settings windows'
// button "スタートアップ登録" does.
bool registerRunningProgram();

namespace desktop_entry {

// A value of type string: backslash, line breaks and tabs written as escapes.
QString escapeValue(const QString& value);
// One argument of an Exec key, quoted as freedesktop.org's desktop entry format requires (before
// escapeValue): in double quotes, with '"', '`', '$' and '\' escaped, and '%' doubled.
QString quoteExecArgument(const QString& argument);
// The whole entry text for a program named `name` at `execFilePath`.
QString content(const QString& name, const QString& execFilePath);

} // namespace desktop_entry

} // namespace qelm
