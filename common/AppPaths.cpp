#include "common/AppPaths.h"

namespace qelm {

QString settingsPathFor(const QString& executablePath) {
    const qsizetype slash = executablePath.lastIndexOf(u'/');
    const qsizetype dot = executablePath.lastIndexOf(u'.');
    const QString stem = dot > slash + 1 ? executablePath.left(dot) : executablePath;
    return stem + QStringLiteral(".ini");
}

} // namespace qelm
