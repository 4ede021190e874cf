#include "platform/shell/XdgFolders.h"

#include <QDir>

namespace qelm::xdg {
namespace {

QString baseFolder(const char* variable, const QString& underHome) {
    QString folder = qEnvironmentVariable(variable);
    // A relative value is not a valid base folder and is ignored.
    if (folder.isEmpty() || !QDir::isAbsolutePath(folder))
        folder = QDir::homePath() + u'/' + underHome;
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

} // namespace qelm::xdg
