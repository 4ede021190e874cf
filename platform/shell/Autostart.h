#pragma once

#include <QString>
#include <QStringList>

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
// ExecFilePath with `arguments` and its Path is ExecFilePath's folder. False, with nothing
// written, when the entry cannot be built or written.
bool CreateShortCut(const QString& ShortcutPath, const QString& ExecFilePath,
                    const QString& SavePath, const QStringList& arguments = {});

// The arguments the running program's autostart entry passes (none unless set): a program
// started with "--ini FILE" sets {"--ini", FILE as an absolute path}, so that it starts at
// log-on with the same settings. Set once at start, before any window exists.
void setStartArguments(const QStringList& arguments);

// Registers the running program with its start arguments (autostart::turnOn with the three
// look-ups): what the settings windows' button "スタートアップ登録" does.
bool registerRunningProgram();

// Whether the running program starts at the user's log-on, as the desktop decides it: an entry
// of its name in the user's autostart folder wins over the one a package put into a system
// folder ($XDG_CONFIG_DIRS/autostart, /etc/xdg/autostart); either starts it unless it says
// Hidden=true.
bool isRunningProgramRegistered();
// Turns that off: with a system entry, the user gets an entry of the same name saying
// Hidden=true (the desktop's rule for a user's override); without, the user's entry is
// removed. False, with a warning, when the file cannot be written or removed.
bool unregisterRunningProgram();

// The same rules for a program `name` with explicit folders.
namespace autostart {
bool isOn(const QString& name, const QString& userFolder, const QStringList& systemFolders);
// On: the user's override of a system entry is removed and the system entry starts the
// program; without a system entry, or with start arguments (which only the user's entry
// carries), the user's entry is written (CreateShortCut).
bool turnOn(const QString& name, const QString& execFilePath, const QStringList& arguments,
            const QString& userFolder, const QStringList& systemFolders);
bool turnOff(const QString& name, const QString& userFolder, const QStringList& systemFolders);
} // namespace autostart

namespace desktop_entry {

// A value of type string: backslash, line breaks and tabs written as escapes.
QString escapeValue(const QString& value);
// One argument of an Exec key, quoted as freedesktop.org's desktop entry format requires (before
// escapeValue): in double quotes, with '"', '`', '$' and '\' escaped, and '%' doubled.
QString quoteExecArgument(const QString& argument);
// The whole entry text for a program named `name` at `execFilePath`, started with `arguments`.
QString content(const QString& name, const QString& execFilePath,
                const QStringList& arguments = {});

} // namespace desktop_entry

} // namespace qelm
