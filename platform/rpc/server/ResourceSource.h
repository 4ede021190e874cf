#pragma once

#include <QByteArray>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qelm::rpc {

// A GET request for something other than a remote method (a web page and its files).
struct ResourceRequest {
    std::string_view path;        // decoded, without the query
    std::string_view ifNoneMatch; // the If-None-Match header; empty when absent
    std::string peerAddress;      // the caller's IP address as text (IPv4 dotted when it is one)
};

// What such a request is answered with. Headers are sent as given (Content-Type among them).
struct ResourceReply {
    unsigned status = 200;
    QByteArray body;
    std::vector<std::pair<std::string, std::string>> headers;
};

// Answers the GET requests that the HTTP service does not route to a remote method. Called
// on the service's worker threads, several at a time: implementations must be thread-safe,
// and must not throw (there is no caller to take an exception).
class ResourceSource {
public:
    virtual ~ResourceSource() = default;
    // nullopt when there is no such resource: the service answers 404 as for an unknown
    // method, as if there were no resources at all.
    virtual std::optional<ResourceReply> get(const ResourceRequest& request) const = 0;
};

} // namespace qelm::rpc
