/*
 * Starts the viewer as a detached process with the path as its only argument; no result from the
 * viewer is awaited.
 */
#include "platform/shell/TextViewer.h"

#include <QProcess>

namespace qelm {

bool openInTextViewer(const QString& path, const QString& program) {
    return QProcess::startDetached(program, {path});
}

} // namespace qelm
