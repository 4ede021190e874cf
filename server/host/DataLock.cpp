#include "server/host/DataLock.h"

#include <QFileInfo>

namespace qelm {
namespace {

text::LockFile lock(const QString& path, const QString& dataFile) {
    try {
        return text::LockFile(path);
    } catch (const text::LockFile::Held& e) {
        const QString holder = e.holder() > 0
                                   ? QStringLiteral("プロセス %1 の QelmServer").arg(e.holder())
                                   : QStringLiteral("ほかの QelmServer");
        throw Error(QStringLiteral("データファイル %1 は%2が使っています（ロックファイル %3）: "
                                   "同じファイルでは二つ目のサーバーを起動しません")
                        .arg(dataFile, holder, path));
    }
}

} // namespace

QString DataLock::pathFor(const ServerSettings& settings) {
    const QFileInfo data(settings.sc_dataFileName);
    const QString file = data.exists() ? data.canonicalFilePath() : data.absoluteFilePath();
    return file + QStringLiteral(".lock");
}

DataLock::DataLock(const ServerSettings& settings)
    : m_lock(lock(pathFor(settings), settings.sc_dataFileName)) {
}

} // namespace qelm
