/*
 * Answers requests for the web page from the in-memory asset set. Only "/" and paths under "/web/"
 * are claimed, and only while the enabled callback says yes; any other request gets nullopt. File
 * replies carry the common security headers plus content type, no-cache and the entity tag. A
 * matching If-None-Match turns a file reply into a 304 with no body.
 */
#include "server/web/WebPage.h"

namespace qelm {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

// Sent with everything the page is made of: the page may load only its own files and talk
// only to its own server, and is never framed.
const Headers kCommonHeaders = {
    {"X-Content-Type-Options", "nosniff"},
    {"Referrer-Policy", "no-referrer"},
    {"Content-Security-Policy",
     "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; "
     "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'"},
};

Headers headersWith(std::initializer_list<std::pair<std::string, std::string>> more) {
    Headers headers = kCommonHeaders;
    headers.insert(headers.end(), more);
    return headers;
}

// Whether an If-None-Match value names `etag` (a list of tags, or "*").
bool matches(std::string_view ifNoneMatch, const QByteArray& etag) {
    const QByteArray wanted(ifNoneMatch.data(), qsizetype(ifNoneMatch.size()));
    // Each comma-separated tag is trimmed and loses a weak "W/" prefix, so an If-None-Match of `
    // W/"x", "y"` matches the etags "x" and "y".
    for (QByteArray tag : wanted.split(',')) {
        tag = tag.trimmed();
        if (tag.startsWith("W/"))
            tag = tag.mid(2);
        if (tag == "*" || tag == etag)
            return true;
    }
    return false;
}

} // namespace

WebPage::WebPage(std::function<bool()> enabled)
    : m_enabled(std::move(enabled)) {
}

std::optional<rpc::ResourceReply> WebPage::get(const rpc::ResourceRequest& request) const {
    const QString path = QString::fromUtf8(request.path.data(), qsizetype(request.path.size()));
    // The path is checked before enabled is asked, so requests for other paths never call it.
    if (path != u'/' && !path.startsWith(QLatin1String("/web/")))
        return std::nullopt;
    if (!m_enabled())
        return std::nullopt;
    if (path == kAddressPath) {
        // Echoes the caller's address as plain text, with no-store because the answer differs for
        // each caller.
        return rpc::ResourceReply{200, QByteArray::fromStdString(request.peerAddress),
                                  headersWith({{"Content-Type", "text/plain; charset=utf-8"},
                                               {"Cache-Control", "no-store"}})};
    }
    if (path == u'/')
        return asset(QStringLiteral("index.html"), request.ifNoneMatch);
    // Strips the five characters of "/web/": "/web/icons/3.png" gives "icons/3.png".
    const QString name = path.mid(5);
    // The page itself is served at "/" only.
    if (name == QLatin1String("index.html"))
        return std::nullopt;
    return asset(name, request.ifNoneMatch);
}

std::optional<rpc::ResourceReply> WebPage::asset(const QString& name,
                                                 std::string_view ifNoneMatch) const {
    const WebAssets::Asset* file = m_assets.find(name);
    // An unknown name gets nullopt, the same as a path outside the page.
    if (file == nullptr)
        return std::nullopt;
    // An empty header never matches, so a first request gets the full file.
    const bool unchanged = !ifNoneMatch.empty() && matches(ifNoneMatch, file->etag);
    return rpc::ResourceReply{unchanged ? 304u : 200u, unchanged ? QByteArray() : file->bytes,
                              headersWith({{"Content-Type", file->contentType.toStdString()},
                                           {"Cache-Control", "no-cache"},
                                           {"ETag", file->etag.toStdString()}})};
}

} // namespace qelm
