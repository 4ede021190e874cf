/*
 * Loads TLS credentials from PEM files. The key file's permissions are checked first. Then both
 * files are read under a size cap and must hold a BEGIN line and the expected label. An empty
 * priority text falls back to kDefaultPriorities.
 */
#include "platform/rpc/server/TlsCredentials.h"

#include "platform/rpc/Rpc.h"

#include <QFile>
#include <QFileInfo>
#include <microhttpd.h>

namespace qelm::rpc {
namespace {

// A certificate chain or a key is a few kilobytes; anything far larger is not one.
constexpr qint64 kMaxPemSize = 1024 * 1024;

std::string readPem(const QString& path, const char* what, const char* marker) {
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly))
        throw RpcError(QStringLiteral("%1 %2 を読めません").arg(QLatin1String(what), path));
    // Reading one byte past the cap tells a file of exactly 1 MiB from a longer one.
    const QByteArray text = file.read(kMaxPemSize + 1);
    if (text.size() > kMaxPemSize || !text.contains("-----BEGIN ") || !text.contains(marker))
        throw RpcError(
            QStringLiteral("%1 %2 は PEM 形式ではありません").arg(QLatin1String(what), path));
    return text.toStdString();
}

// A private key that another user can read is as good as published.
void checkKeyPrivate(const QString& path) {
    const QFileInfo info(path);
    const QFile::Permissions p = info.permissions();
    // Write access counts like read access for this check.
    const bool othersRead = p & (QFile::ReadOther | QFile::WriteOther);
    const bool groupRead = p & (QFile::ReadGroup | QFile::WriteGroup);
    // Returns quietly when the file is missing (readPem then reports it), when no one else has
    // access, or when only the group has access and root owns the file. Example: mode 640 owned by
    // root passes; 640 owned by another user throws.
    if (!info.exists() || (!othersRead && (!groupRead || info.ownerId() == 0)))
        return;
    throw RpcError(QStringLiteral("TLS 秘密鍵ファイル (tlsKeyFile) %1 はほかのユーザーが読めます: "
                                  "chmod 600 にしてください（root の持ち物ならグループ読み取りの "
                                  "640 まで）")
                       .arg(path));
}

} // namespace

TlsCredentials TlsCredentials::load(const QString& certificatePath, const QString& keyPath,
                                    const QString& priorities) {
    checkKeyPrivate(keyPath);
    return {readPem(certificatePath, "TLS 証明書ファイル (tlsCertFile)", "CERTIFICATE-----"),
            readPem(keyPath, "TLS 秘密鍵ファイル (tlsKeyFile)", "PRIVATE KEY-----"),
            priorities.isEmpty() ? std::string(kDefaultPriorities) : priorities.toStdString()};
}

bool TlsCredentials::supported() {
    return MHD_is_feature_supported(MHD_FEATURE_TLS) == MHD_YES;
}

} // namespace qelm::rpc
