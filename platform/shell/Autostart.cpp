#include "platform/shell/Autostart.h"

#include "platform/shell/ShellLogging.h"
#include "platform/shell/XdgFolders.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

namespace qelm {
namespace {

// The running program's full path: the one Qt resolved at start, else the kernel's link.
QString programPath() {
    if (QCoreApplication::instance()) {
        const QString path = QCoreApplication::applicationFilePath();
        if (!path.isEmpty())
            return path;
    }
    return QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
}

// Written once by main before any window exists, read by the settings windows afterwards.
QStringList& startArguments() {
    static QStringList arguments;
    return arguments;
}

QString fileNamePart(const QString& path) {
    return path.mid(path.lastIndexOf(u'/') + 1);
}

// "a.b.exe" -> "a.b"; a name without a dot, or only a leading one, stays whole.
QString withoutLastExtension(const QString& name) {
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot > 0 ? name.left(dot) : name;
}

} // namespace

QString GetStartupFolder() {
    return xdg::configHome() + QStringLiteral("/autostart");
}

QString GetFolderName() {
    const QString path = programPath();
    return path.left(path.lastIndexOf(u'/') + 1);
}

QString GetExeName() {
    return fileNamePart(programPath());
}

bool CreateShortCut(const QString& ShortcutPath, const QString& ExecFilePath,
                    const QString& SavePath, const QStringList& arguments) {
    const QString name = withoutLastExtension(fileNamePart(ShortcutPath));
    if (name.isEmpty() || ExecFilePath.isEmpty() || SavePath.isEmpty())
        return false;
    if (!QDir().mkpath(SavePath)) {
        qCWarning(lcShell) << "cannot create the folder" << SavePath;
        return false;
    }
    QSaveFile file(SavePath + u'/' + name + QStringLiteral(".desktop"));
    const auto failed = [&file] {
        qCWarning(lcShell) << "cannot write" << file.fileName() << ":" << file.errorString();
        return false;
    };
    if (!file.open(QIODevice::WriteOnly))
        return failed();
    const QByteArray bytes = desktop_entry::content(name, ExecFilePath, arguments).toUtf8();
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return failed();
    }
    return file.commit() || failed();
}

void setStartArguments(const QStringList& arguments) {
    startArguments() = arguments;
}

bool registerRunningProgram() {
    const QString exeName = GetExeName();
    return CreateShortCut(exeName, GetFolderName() + exeName, GetStartupFolder(), startArguments());
}

namespace desktop_entry {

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
    const QString folder = execFilePath.left(execFilePath.lastIndexOf(u'/') + 1);
    QString exec = quoteExecArgument(execFilePath);
    for (const QString& argument : arguments)
        exec += u' ' + quoteExecArgument(argument);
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
