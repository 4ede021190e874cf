/*
 * Resolves the XDG base folders from their environment variables. An unset or relative value falls
 * back to the default under the home folder, or to /etc/xdg for the config folders. Trailing
 * slashes are trimmed, except on a lone "/".
 */
#include "platform/shell/XdgFolders.h"

#include <QDir>

namespace qelm::xdg {
namespace {

QString baseFolder(const char* variable, const QString& underHome) {
    QString folder = qEnvironmentVariable(variable);
    // A relative value is not a valid base folder and is ignored.
    if (folder.isEmpty() || !QDir::isAbsolutePath(folder))
        folder = QDir::homePath() + u'/' + underHome;
    // Example: "/home/u/cfg//" becomes "/home/u/cfg", while "/" stays as it is.
    while (folder.size() > 1 && folder.endsWith(u'/'))
        folder.chop(1);
    return folder;
}

} // namespace

QString configHome() {
    return baseFolder("XDG_CONFIG_HOME", QStringLiteral(".config"));
}

QString stateHome() {
    return baseFolder("XDG_STATE_HOME", QStringLiteral(".local/state"));
}

QStringList configDirs() {
    QStringList dirs;
    // Relative entries are dropped; when none remain, "/etc/xdg" is the only folder.
    for (QString dir : qEnvironmentVariable("XDG_CONFIG_DIRS").split(u':', Qt::SkipEmptyParts)) {
        if (!QDir::isAbsolutePath(dir))
            continue;
        while (dir.size() > 1 && dir.endsWith(u'/'))
            dir.chop(1);
        dirs << dir;
    }
    return dirs.isEmpty() ? QStringList{QStringLiteral("/etc/xdg")} : dirs;
}

QStringList configFiles(const QString& relativePath) {
    QStringList files;
    for (const QString& dir : configDirs())
        files << dir + u'/' + relativePath;
    return files;
}

} // namespace qelm::xdg
