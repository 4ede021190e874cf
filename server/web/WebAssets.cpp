/*
 * Reads every file under a root folder into memory once, keyed by its path below the root, with a
 * suffix-based content type and a hash-based entity tag.
 */
#include "server/web/WebAssets.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QFile>

namespace qelm {

WebAssets::WebAssets(const QString& root) {
    QDirIterator files(root, QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        QFile file(path);
        // A file that cannot be opened is left out, so find returns nullptr for it.
        if (!file.open(QIODevice::ReadOnly))
            continue;
        Asset asset;
        asset.bytes = file.readAll();
        asset.contentType = contentTypeOf(path);
        const QByteArray hash =
            QCryptographicHash::hash(asset.bytes, QCryptographicHash::Sha256).toHex().left(20);
        asset.etag = '"' + hash + '"';
        // Drops the root and the separator after it: root ":/web" and path ":/web/icons/3.png"
        // give "icons/3.png".
        m_assets.insert(path.mid(root.size() + 1), std::move(asset));
    }
}

const WebAssets::Asset* WebAssets::find(const QString& name) const {
    const auto it = m_assets.constFind(name);
    return it == m_assets.cend() ? nullptr : &it.value();
}

QByteArray WebAssets::contentTypeOf(const QString& name) {
    static const std::pair<const char*, const char*> types[] = {
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".png", "image/png"},
        {".svg", "image/svg+xml"},
    };
    for (const auto& [suffix, type] : types) {
        if (name.endsWith(QLatin1String(suffix)))
            return type;
    }
    return "application/octet-stream";
}

} // namespace qelm
