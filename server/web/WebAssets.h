#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

namespace qelm {

// The web page's files, compiled into the program as Qt resources under ":/web": the page
// itself (index.html), its scripts and style sheet, and the message icons (icons/N.png).
// Each is read once, with its content type and an entity tag made from its bytes. Read-only
// after construction, so worker threads share it.
class WebAssets {
public:
    struct Asset {
        QByteArray contentType;
        QByteArray bytes;
        QByteArray etag; // quoted, as the ETag header carries it
    };

    // Reads every file under `root` (a resource folder); a file's name is its path below it.
    explicit WebAssets(const QString& root = QStringLiteral(":/web"));

    // The file of that name ("index.html", "app.js", "icons/3.png"), or nullptr.
    const Asset* find(const QString& name) const;
    qsizetype size() const { return m_assets.size(); }

    // The content type sent for a file name, by its suffix.
    static QByteArray contentTypeOf(const QString& name);

private:
    QHash<QString, Asset> m_assets;
};

} // namespace qelm
