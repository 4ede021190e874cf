#pragma once

#include <QFileSystemWatcher>
#include <QString>
#include <QTimer>
#include <functional>

namespace qelm {

// Tells when another program may have changed the data file: an append, a rewrite in place or
// a new file renamed over it (the folder is watched too, and the file watched again when it
// was replaced). A burst of changes is told once, at most kSettleMs after its first change;
// `onNotice` hears of each change at once. Lives on a thread with an event loop (the main
// thread).
class DataFileWatcher {
public:
    static constexpr int kSettleMs = 100;

    explicit DataFileWatcher(std::function<void()> changed, std::function<void()> onNotice = {});
    DataFileWatcher(const DataFileWatcher&) = delete;
    DataFileWatcher& operator=(const DataFileWatcher&) = delete;

    // Watches this file from now on (nothing happens when it is the one watched already).
    // False when its folder cannot be watched: changes are then not told.
    bool watch(const QString& path);
    const QString& path() const { return m_path; }

private:
    void noticed();
    void settled();

    std::function<void()> m_changed;
    std::function<void()> m_onNotice;
    QFileSystemWatcher m_watcher;
    QTimer m_settle;
    QString m_path;
    bool m_watching = false;
};

} // namespace qelm
