/*
 * Turns folder and file change signals into one delayed call to `changed`: each signal runs
 * `noticed`, which calls `onNotice` and starts the single-shot settle timer when it is idle; the
 * timeout runs `settled`, which watches the data file again if the watch on it was lost, then
 * calls `changed`. Nothing is watched until `watch` sets the path.
 */
#include "server/core/DataFileWatcher.h"

#include "server/core/ServerLogging.h"

#include <QFileInfo>

namespace qelm {

DataFileWatcher::DataFileWatcher(std::function<void()> changed, std::function<void()> onNotice)
    : m_changed(std::move(changed))
    , m_onNotice(std::move(onNotice)) {
    m_settle.setSingleShot(true);
    m_settle.setInterval(kSettleMs);
    QObject::connect(&m_settle, &QTimer::timeout, [this] { settled(); });
    QObject::connect(&m_watcher, &QFileSystemWatcher::fileChanged, [this] { noticed(); });
    QObject::connect(&m_watcher, &QFileSystemWatcher::directoryChanged, [this] { noticed(); });
}

bool DataFileWatcher::watch(const QString& path) {
    const QString absolute = QFileInfo(path).absoluteFilePath();
    // The same absolute path keeps the current watch and returns the earlier result, even a failed
    // one.
    if (absolute == m_path)
        return m_watching;
    // Guarded because Qt warns when removePaths gets an empty list.
    if (!m_watcher.files().isEmpty())
        m_watcher.removePaths(m_watcher.files());
    if (!m_watcher.directories().isEmpty())
        m_watcher.removePaths(m_watcher.directories());
    m_path = absolute;
    const QString folder = QFileInfo(absolute).absolutePath();
    // Only the folder decides the result: the file may not exist yet, and `settled` adds it once
    // it appears.
    m_watching = m_watcher.addPath(folder);
    if (!m_watching)
        qCWarning(lcStore)
            << "cannot watch" << folder
            << "; another program's changes to the data file are seen at the next call";
    if (QFileInfo::exists(absolute))
        m_watcher.addPath(absolute);
    return m_watching;
}

void DataFileWatcher::noticed() {
    if (m_onNotice)
        m_onNotice();
    // Not restarted by later changes: a steady stream is still told every kSettleMs.
    if (!m_settle.isActive())
        m_settle.start();
}

void DataFileWatcher::settled() {
    // A file renamed over the data file is another file: watch that one.
    if (!m_path.isEmpty() && !m_watcher.files().contains(m_path) && QFileInfo::exists(m_path))
        m_watcher.addPath(m_path);
    m_changed();
}

} // namespace qelm
