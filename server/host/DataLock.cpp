/*
 * Takes the exclusive lock file beside the data file and turns a lock held by another server into
 * an Error naming the holder and what follows; take reports that error instead of throwing, and
 * moveTo changes to a new data file's lock.
 */
#include "server/host/DataLock.h"

#include <QFileInfo>

namespace qelm {
namespace {

// The lock of `path`; when another server holds it, Error naming it, then `consequence`.
std::unique_ptr<text::LockFile> lock(const QString& path, const QString& dataFile,
                                     const QString& consequence) {
    try {
        return std::make_unique<text::LockFile>(path);
    } catch (const text::LockFile::Held& e) {
        // A holder of 0 or less means the process is unknown; the text then speaks of another
        // server.
        const QString holder = e.holder() > 0
                                   ? QStringLiteral("プロセス %1 の QelmServer").arg(e.holder())
                                   : QStringLiteral("ほかの QelmServer");
        throw Error(QStringLiteral("データファイル %1 は%2が使っています（ロックファイル %3）: ")
                        .arg(dataFile, holder, path) +
                    consequence);
    }
}

} // namespace

QString DataLock::pathFor(const ServerSettings& settings) {
    const QFileInfo data(settings.sc_dataFileName);
    // An existing file is resolved through links, so two names for one data file share one lock
    // path; a missing file uses its absolute path.
    const QString file = data.exists() ? data.canonicalFilePath() : data.absoluteFilePath();
    return file + QStringLiteral(".lock");
}

DataLock::DataLock(const ServerSettings& settings)
    : m_lock(lock(pathFor(settings), settings.sc_dataFileName,
                  QStringLiteral("同じファイルでは二つ目のサーバーを起動しません"))) {
}

std::optional<DataLock> DataLock::take(const QString& iniPath,
                                       const std::function<void(const QString&)>& report) {
    try {
        return DataLock(ServerSettings::read(iniPath));
    } catch (const Error& e) {
        report(e.message());
        return std::nullopt;
    }
}

void DataLock::moveTo(const ServerSettings& settings) {
    const QString path = pathFor(settings);
    // A second lock of the same file would be refused by our own.
    if (path == m_lock->path())
        return;
    // The new lock is taken before the assignment lets the old one go, so a throw leaves the old
    // lock held.
    m_lock = lock(path, settings.sc_dataFileName,
                  QStringLiteral("データファイル名は変更しませんでした"));
}

} // namespace qelm
