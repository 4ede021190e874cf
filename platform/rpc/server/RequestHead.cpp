/*
 * Checks a request's head in a fixed order and answers the first refusal that applies: a NUL in
 * the path, a missing Host, conflicting, malformed or oversized lengths, any Transfer-Encoding,
 * compression, an unknown path, a wrong verb, a cross-site call to a data-changing method, and
 * finally the per-address rate. A request that passes leaves a PendingRequest in *context. It
 * holds either its Method and a body buffer, or a resource reply that the next callback sends.
 */
#include "platform/rpc/server/RequestHead.h"

#include "platform/rpc/RpcLogging.h"
#include "platform/rpc/server/ConnectionHeaders.h"
#include "platform/rpc/server/CrossSiteCheck.h"
#include "platform/rpc/server/HttpReplies.h"
#include "platform/rpc/server/MethodTable.h"
#include "platform/rpc/server/Peer.h"
#include "platform/rpc/server/ResourceReplies.h"

#include <QLoggingCategory>
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <strings.h>
#include <utility>

namespace qelm::rpc {
namespace {

// Larger request bodies are refused before they are read.
constexpr std::uint64_t kMaxBody = 256 * 1024;
// The most body space reserved up front. A head announcing 200 KB still starts with 16 KB; one
// announcing 100 bytes starts with 100.
constexpr std::uint64_t kInitialBodyCapacity = 16 * 1024;

const char* header(MHD_Connection* connection, const char* name) {
    return MHD_lookup_connection_value(connection, MHD_HEADER_KIND, name);
}

// Whether the request carries Content-Length headers that disagree.
bool conflictingLengths(MHD_Connection* connection) {
    // Remembers the first Content-Length value; later ones are compared as text, so "10" and "010"
    // count as conflicting.
    struct Seen {
        const char* first = nullptr;
        bool conflict = false;
    } seen;
    MHD_get_connection_values(
        connection, MHD_HEADER_KIND,
        [](void* cls, MHD_ValueKind, const char* key, const char* value) -> MHD_Result {
            auto& s = *static_cast<Seen*>(cls);
            if (::strcasecmp(key, MHD_HTTP_HEADER_CONTENT_LENGTH) != 0 || value == nullptr)
                return MHD_YES;
            if (s.first == nullptr)
                s.first = value;
            else if (std::strcmp(s.first, value) != 0)
                s.conflict = true;
            // MHD_NO stops the walk at the first conflict.
            return s.conflict ? MHD_NO : MHD_YES;
        },
        &seen);
    return seen.conflict;
}

// Accepts only decimal digits filling the whole text: from_chars rejects a sign, spaces or an
// empty text, and a value above 2^64-1 fails as out of range.
std::optional<std::uint64_t> parseLength(std::string_view text) {
    std::uint64_t length = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), length);
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return length;
}

} // namespace

MHD_Result onHeaders(DaemonContext& daemon, MHD_Connection* connection, const char* url,
                     std::string_view verb, std::string_view version, void** context) {
    const bool post = verb == MHD_HTTP_METHOD_POST;
    Peer* const peer = peerOf(connection);
    // std::exchange clears the flag as it reads it, so the next request on the same connection
    // starts clean.
    if (peer != nullptr && std::exchange(peer->nulInTarget, false)) {
        return sendFixed(connection, MHD_HTTP_BAD_REQUEST, kNulInTarget);
    }
    // Only HTTP/1.1 must carry Host; an HTTP/1.0 request without it goes on.
    if (version == MHD_HTTP_VERSION_1_1 && header(connection, MHD_HTTP_HEADER_HOST) == nullptr) {
        return sendFixed(connection, MHD_HTTP_BAD_REQUEST, kNoHost);
    }
    if (conflictingLengths(connection)) {
        return sendFixed(connection, MHD_HTTP_BAD_REQUEST, kConflictingLength);
    }
    // Any Transfer-Encoding is refused, so a body is framed by Content-Length alone.
    if (header(connection, MHD_HTTP_HEADER_TRANSFER_ENCODING) != nullptr) {
        return sendFixed(connection, MHD_HTTP_LENGTH_REQUIRED, kChunked);
    }
    // An empty Content-Encoding, or "identity" in any letter case, passes.
    if (const char* encoding = header(connection, MHD_HTTP_HEADER_CONTENT_ENCODING);
        encoding != nullptr && *encoding != '\0' && ::strcasecmp(encoding, "identity") != 0) {
        return sendFixed(connection, MHD_HTTP_UNSUPPORTED_MEDIA_TYPE, kCompressed);
    }
    std::uint64_t length = 0;
    if (const char* text = header(connection, MHD_HTTP_HEADER_CONTENT_LENGTH); text != nullptr) {
        const std::optional<std::uint64_t> parsed = parseLength(text);
        if (!parsed) {
            return sendFixed(connection, MHD_HTTP_BAD_REQUEST, kBadLength);
        }
        length = *parsed;
    } else if (post) {
        return sendFixed(connection, MHD_HTTP_LENGTH_REQUIRED, kNoLength);
    }
    // This is checked before routing, so a huge body sent to an unknown path gets 413, not 404.
    if (length > kMaxBody) {
        return sendFixed(connection, MHD_HTTP_CONTENT_TOO_LARGE, kTooLarge);
    }

    const Method* method = daemon.table.find(url);
    if (method == nullptr) {
        // Resources are looked up only for GET on paths that name no method. Their PendingRequest
        // has a null method.
        if (verb == MHD_HTTP_METHOD_GET && daemon.resources != nullptr) {
            if (auto resource = daemon.resources->get(resourceRequest(connection, url))) {
                // Sent in the next call, as a method's reply is; freed by onCompleted.
                *context = std::make_unique<PendingRequest>(
                               PendingRequest{nullptr, {}, nullptr, std::move(resource)})
                               .release();
                return MHD_YES;
            }
        }
        return sendFixed(connection, MHD_HTTP_NOT_FOUND, kNotFound);
    }
    // Example: a PUT on a method without parameters gets 405 with Allow "GET, POST"; a GET on a
    // method with parameters gets 405 with Allow "POST".
    if (!post) {
        if (verb != MHD_HTTP_METHOD_GET) {
            return sendFixed(connection, MHD_HTTP_METHOD_NOT_ALLOWED, kGetOrPost,
                             method->params.empty() ? "GET, POST" : "POST");
        }
        if (!method->params.empty()) {
            return sendFixed(connection, MHD_HTTP_METHOD_NOT_ALLOWED, kPostOnly, "POST");
        }
    }
    // Only methods that change data go through the cross-site check.
    if (method->changesData) {
        if (const auto refusal = crossSiteRefusal(ConnectionHeaders(connection), daemon.tls)) {
            qCDebug(lcRpcHttp) << "refused" << method->name
                               << "from another site or with a form body type";
            return sendFixed(connection, MHD_HTTP_FORBIDDEN, *refusal);
        }
    }
    // The rate check comes last, so a request refused above spends no token; a connection without
    // a Peer is not limited.
    if (method->rateLimited && peer != nullptr &&
        !daemon.rates.admit(peer->address, std::chrono::steady_clock::now())) {
        return sendFixed(connection, MHD_HTTP_TOO_MANY_REQUESTS, kTooManyCalls);
    }
    // Even a call without a body is answered in the next call: a reply queued now would make
    // the daemon close the connection, as if a body were left unread.
    auto pending = std::make_unique<PendingRequest>(PendingRequest{method, {}});
    // Memory grows with what arrives, not with what the head announces.
    pending->body.reserve(static_cast<std::size_t>(std::min(length, kInitialBodyCapacity)));
    *context = pending.release(); // freed by onCompleted
    return MHD_YES;
}

} // namespace qelm::rpc
