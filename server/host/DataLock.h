#pragma once

#include "platform/text/LockFile.h"
#include "server/core/ServerSettings.h"

#include <functional>
#include <memory>
#include <optional>

namespace qelm {

// Keeps a second server off the data file of a running one: an exclusive lock on
// "<data file>.lock" beside the data file (beside the file a link names), held while the
// server runs. Taken before the server touches any of its files.
class DataLock {
public:
    // Throws Error saying which process holds the lock (or why it cannot be taken).
    explicit DataLock(const ServerSettings& settings);

    static QString pathFor(const ServerSettings& settings);

    // The lock of the data file the settings file at `iniPath` names, taken before any file
    // is touched; nullopt after `report` was told who holds it (or why it cannot be taken).
    static std::optional<DataLock> take(const QString& iniPath,
                                        const std::function<void(const QString&)>& report);

    // The data file changes to the one of `settings`: its lock is taken, then the old one let
    // go. Throws Error saying which process holds the new one (the old lock is kept then).
    void moveTo(const ServerSettings& settings);

private:
    std::unique_ptr<text::LockFile> m_lock;
};

} // namespace qelm
