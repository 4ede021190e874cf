#include "common/AppPaths.h"

#include "platform/shell/Autostart.h"
#include "platform/shell/XdgFolders.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <cstdio>

namespace qelm {

QString settingsPathFor(const QString& executablePath) {
    const qsizetype slash = executablePath.lastIndexOf(u'/');
    const qsizetype dot = executablePath.lastIndexOf(u'.');
    const QString stem = dot > slash + 1 ? executablePath.left(dot) : executablePath;
    return stem + QStringLiteral(".ini");
}

ProgramFiles programFilesFor(const QString& executablePath, const QString& iniArgument,
                             bool folderWritable) {
    if (!iniArgument.isEmpty()) {
        const QString ini = QFileInfo(iniArgument).absoluteFilePath();
        return {.settingsPath = ini, .startArguments = {QStringLiteral("--ini"), ini}};
    }
    if (folderWritable)
        return {.settingsPath = settingsPathFor(executablePath)};
    const QString name = QFileInfo(settingsPathFor(executablePath)).fileName();
    return {.settingsPath = xdg::configHome() + QStringLiteral("/qelm/") + name,
            .workingFolder = xdg::stateHome() + QStringLiteral("/qelm")};
}

namespace {

// Creates `path` and its missing parents readable by the user only, as the XDG base
// directory rules ask of the folders a program makes there.
bool makeUserFolder(const QString& path) {
    const QFileInfo info(path);
    if (info.isDir())
        return true;
    const QString parent = info.absolutePath();
    return parent != info.absoluteFilePath() && makeUserFolder(parent) &&
           QDir().mkdir(info.absoluteFilePath(),
                        QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

} // namespace

ProgramFiles runningProgramFiles(const QString& iniArgument) {
    const QString executable = QCoreApplication::applicationFilePath();
    const QFileInfo folder(QFileInfo(executable).absolutePath());
    return programFilesFor(executable, iniArgument, folder.isWritable());
}

std::optional<QString> enterProgramFiles(const QString& iniArgument) {
    const ProgramFiles files = runningProgramFiles(iniArgument);
    setStartArguments(files.startArguments);
    if (files.workingFolder.isEmpty())
        return files.settingsPath;
    for (const QString& path :
         {QFileInfo(files.settingsPath).absolutePath(), files.workingFolder}) {
        if (!makeUserFolder(path)) {
            std::fprintf(stderr, "%s: cannot create the folder %s\n",
                         qUtf8Printable(QCoreApplication::applicationName()), qUtf8Printable(path));
            return std::nullopt;
        }
    }
    if (!QDir::setCurrent(files.workingFolder)) {
        std::fprintf(stderr, "%s: cannot enter the folder %s\n",
                     qUtf8Printable(QCoreApplication::applicationName()),
                     qUtf8Printable(files.workingFolder));
        return std::nullopt;
    }
    return files.settingsPath;
}

QString iniOptionHelp() {
    return QStringLiteral(
        "Settings file. Default: beside the program; for a program in a folder it cannot write "
        "(an installed one) $XDG_CONFIG_HOME/qelm/ (~/.config/qelm/), its log and other "
        "relative files then in $XDG_STATE_HOME/qelm/ (~/.local/state/qelm/). The autostart "
        "entry repeats this option.");
}

QString trayTip(const QString& folder) {
    // Items are cut at every separator and every blank or control character; the separator
    // that ends the path leaves a last, empty item, so the word before it names the folder.
    QStringList items{QString()};
    for (const QChar c : folder) {
        if (c == u'/' || c == u'\\' || c.unicode() <= 0x20)
            items.append(QString());
        else
            items.last() += c;
    }
    return QStringLiteral("qelm ") + (items.size() >= 2 ? items[items.size() - 2] : QString());
}

} // namespace qelm
