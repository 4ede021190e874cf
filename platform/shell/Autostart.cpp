/*
 * Manages whether the running program starts at log-on, using freedesktop.org autostart desktop
 * entries. The public calls work out the program's name and path and pass them to the autostart
 * functions, which look in the user's folder first and then in the system folders in order. turnOn
 * and turnOff either write a full entry through CreateShortCut, write a Hidden=true override, or
 * delete the user's entry, depending on whether a system entry exists and starts the program.
 * Entries are written through QSaveFile, so a failed write leaves the previous file as it was.
 */
#include "platform/shell/Autostart.h"

#include "platform/shell/ShellLogging.h"
#include "platform/shell/XdgFolders.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <optional>

namespace qelm {
namespace {

// The running program's full path: the one Qt resolved at start, else the kernel's link.
QString programPath() {
    // Qt's resolved path needs the application object; before it exists, or when Qt returns
    // nothing, the /proc link of the running executable is read instead.
    if (QCoreApplication::instance()) {
        const QString path = QCoreApplication::applicationFilePath();
        if (!path.isEmpty())
            return path;
    }
    return QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
}

// Written once by main before any window exists, read by the settings windows afterwards.
QStringList& startArguments() {
    // A function-local static, built on first use; nothing locks it, so setStartArguments must run
    // before other threads read it.
    static QStringList arguments;
    return arguments;
}

QString fileNamePart(const QString& path) {
    // Without a slash, lastIndexOf returns -1 and mid(0) keeps the whole path; a trailing slash
    // gives an empty name.
    return path.mid(path.lastIndexOf(u'/') + 1);
}

// "a.b.exe" -> "a.b"; a name without a dot, or only a leading one, stays whole.
QString withoutLastExtension(const QString& name) {
    // The check dot > 0 keeps names like ".profile" whole (dot at 0), while "a.b.exe" has its last
    // dot at 3 and gives "a.b".
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot > 0 ? name.left(dot) : name;
}

QString entryFile(const QString& folder, const QString& name) {
    return folder + u'/' + name + QStringLiteral(".desktop");
}

// An entry that exists and does not say Hidden=true.
bool starts(const QString& path) {
    // An entry that cannot be opened counts as not starting, so isOn reports off for an unreadable
    // user entry without trying the system folders.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine().trimmed();
        // The key must be exactly "Hidden", then optional spaces and '=', and the trimmed value
        // must equal "true": "HiddenX=true" and "Hidden=True" do not count. Lines in every group
        // are scanned.
        if (line.startsWith("Hidden") && line.mid(6).trimmed().startsWith('=') &&
            line.mid(line.indexOf('=') + 1).trimmed() == "true")
            return false;
    }
    return true;
}

// The system entry of `name` that the desktop would use: the first that exists.
std::optional<QString> systemEntry(const QString& name, const QStringList& systemFolders) {
    // The folder order is the priority order: the first folder that holds the file wins, even if a
    // later folder also has one.
    for (const QString& folder : systemFolders)
        if (QFileInfo::exists(entryFile(folder, name)))
            return entryFile(folder, name);
    return std::nullopt;
}

bool removeEntry(const QString& path) {
    // A missing file counts as removed, so turning off twice still succeeds.
    if (!QFileInfo::exists(path) || QFile::remove(path))
        return true;
    qCWarning(lcShell) << "cannot remove" << path;
    return false;
}

QStringList systemAutostartFolders() {
    // XDG_CONFIG_DIRS (else /etc/xdg), with "/autostart" added to each entry.
    return xdg::configFiles(QStringLiteral("autostart"));
}

} // namespace

QString GetStartupFolder() {
    // configHome has its trailing slashes trimmed, so only one '/' separates it from "autostart".
    return xdg::configHome() + QStringLiteral("/autostart");
}

QString GetFolderName() {
    const QString path = programPath();
    // Keeps everything up to and including the last '/'; an empty program path gives an empty
    // folder.
    return path.left(path.lastIndexOf(u'/') + 1);
}

QString GetExeName() {
    return fileNamePart(programPath());
}

bool CreateShortCut(const QString& ShortcutPath, const QString& ExecFilePath,
                    const QString& SavePath, const QStringList& arguments) {
    // Only the file name of ShortcutPath counts: turnOn passes "a.b.desktop", which becomes "a.b"
    // and is written back as a.b.desktop.
    const QString name = withoutLastExtension(fileNamePart(ShortcutPath));
    if (name.isEmpty() || ExecFilePath.isEmpty() || SavePath.isEmpty())
        return false;
    if (!QDir().mkpath(SavePath)) {
        qCWarning(lcShell) << "cannot create the folder" << SavePath;
        return false;
    }
    QSaveFile file(SavePath + u'/' + name + QStringLiteral(".desktop"));
    // Returns false so that every failing path can end in one expression after logging.
    const auto failed = [&file] {
        qCWarning(lcShell) << "cannot write" << file.fileName() << ":" << file.errorString();
        return false;
    };
    if (!file.open(QIODevice::WriteOnly))
        return failed();
    const QByteArray bytes = desktop_entry::content(name, ExecFilePath, arguments).toUtf8();
    // cancelWriting discards the temporary file, so a short write never replaces the existing
    // entry.
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return failed();
    }
    // The new entry appears only when commit renames the temporary file over the target; the ||
    // calls failed only when that rename fails.
    return file.commit() || failed();
}

void setStartArguments(const QStringList& arguments) {
    startArguments() = arguments;
}

bool registerRunningProgram() {
    // The folder plus the file name rebuilds the program path; the entry's name drops the last
    // extension.
    const QString exeName = GetExeName();
    return autostart::turnOn(withoutLastExtension(exeName), GetFolderName() + exeName,
                             startArguments(), GetStartupFolder(), systemAutostartFolders());
}

bool isRunningProgramRegistered() {
    return autostart::isOn(withoutLastExtension(GetExeName()), GetStartupFolder(),
                           systemAutostartFolders());
}

bool unregisterRunningProgram() {
    return autostart::turnOff(withoutLastExtension(GetExeName()), GetStartupFolder(),
                              systemAutostartFolders());
}

namespace autostart {

// A user entry, if there is one, decides alone even when it is hidden; the system entry is
// consulted only when no user entry exists.
bool isOn(const QString& name, const QString& userFolder, const QStringList& systemFolders) {
    const QString user = entryFile(userFolder, name);
    if (QFileInfo::exists(user))
        return starts(user);
    const std::optional<QString> system = systemEntry(name, systemFolders);
    return system && starts(*system);
}

bool turnOn(const QString& name, const QString& execFilePath, const QStringList& arguments,
            const QString& userFolder, const QStringList& systemFolders) {
    // Example: a package entry that starts the program, and no arguments. The user's entry (say,
    // an earlier Hidden=true override) is deleted and the system entry takes over. Otherwise a
    // full user entry replaces any override.
    const std::optional<QString> system = systemEntry(name, systemFolders);
    if (system && arguments.isEmpty() && starts(*system))
        return removeEntry(entryFile(userFolder, name));
    return CreateShortCut(name + QStringLiteral(".desktop"), execFilePath, userFolder, arguments);
}

bool turnOff(const QString& name, const QString& userFolder, const QStringList& systemFolders) {
    const QString user = entryFile(userFolder, name);
    // With no system entry there is nothing to override, so deleting the user's entry is enough.
    if (!systemEntry(name, systemFolders))
        return removeEntry(user);
    if (!QDir().mkpath(userFolder)) {
        qCWarning(lcShell) << "cannot create the folder" << userFolder;
        return false;
    }
    QSaveFile file(user);
    // starts() reads only the Hidden key, so this small entry makes isOn return false for the
    // name.
    const QByteArray bytes =
        "[Desktop Entry]\nType=Application\nName=" + desktop_entry::escapeValue(name).toUtf8() +
        "\nHidden=true\n";
    // The && stops at the first failed step; a QSaveFile that is not committed discards its
    // temporary file, so the old entry stays.
    if (file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit())
        return true;
    qCWarning(lcShell) << "cannot write" << user << ":" << file.errorString();
    return false;
}

} // namespace autostart

namespace desktop_entry {

// Only backslash, newline, tab and carriage return change; for example, a\b becomes a\\b.
QString escapeValue(const QString& value) {
    QString out;
    out.reserve(value.size());
    for (const QChar c : value) {
        switch (c.unicode()) {
        case u'\\':
            out += QStringLiteral("\\\\");
            break;
        case u'\n':
            out += QStringLiteral("\\n");
            break;
        case u'\t':
            out += QStringLiteral("\\t");
            break;
        case u'\r':
            out += QStringLiteral("\\r");
            break;
        default:
            out += c;
        }
    }
    return out;
}

// Example: the argument 50% becomes "50%%", and a"b becomes "a\"b".
QString quoteExecArgument(const QString& argument) {
    QString out = QStringLiteral("\"");
    for (const QChar c : argument) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            out += u'\\';
        else if (c == u'%')
            out += u'%';
        out += c;
    }
    return out + u'"';
}

QString content(const QString& name, const QString& execFilePath, const QStringList& arguments) {
    // The folder keeps its trailing '/', or is empty when execFilePath holds no '/'.
    const QString folder = execFilePath.left(execFilePath.lastIndexOf(u'/') + 1);
    QString exec = quoteExecArgument(execFilePath);
    for (const QString& argument : arguments)
        exec += u' ' + quoteExecArgument(argument);
    // The whole Exec value passes through escapeValue after quoting, so a"b is written as "a\\"b".
    // The multi-argument arg() fills %1 to %3 in one pass, so a '%' inside a value is never
    // substituted.
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=%1\n"
                          "Exec=%2\n"
                          "Path=%3\n"
                          "Terminal=false\n")
        .arg(escapeValue(name), escapeValue(exec), escapeValue(folder));
}

} // namespace desktop_entry
} // namespace qelm
