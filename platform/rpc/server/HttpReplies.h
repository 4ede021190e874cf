#pragma once

#include "platform/rpc/Rpc.h"

#include <memory>
#include <microhttpd.h>
#include <string_view>

// How the HTTP daemon sends its replies: JSON bodies, one response shared by the connections
// that get the same body, and the fixed error texts. Only the daemon includes this.
namespace qelm::rpc {

inline constexpr std::string_view kChunked =
    R"({"error":"a request body must have a Content-Length; chunked transfer is not accepted"})";
inline constexpr std::string_view kNoLength =
    R"({"error":"a POST request must have a Content-Length"})";
inline constexpr std::string_view kBadLength = R"({"error":"the Content-Length is not a number"})";
inline constexpr std::string_view kTooLarge =
    R"({"error":"the request body is larger than 262144 bytes"})";
inline constexpr std::string_view kCompressed =
    R"({"error":"compressed request bodies are not accepted"})";
inline constexpr std::string_view kNotFound = R"({"error":"no such remote class or method"})";
inline constexpr std::string_view kPostOnly =
    R"({"error":"this method takes parameters: use POST"})";
inline constexpr std::string_view kGetOrPost = R"({"error":"only GET and POST are served"})";
inline constexpr std::string_view kStopping = R"({"error":"the service is stopping"})";
inline constexpr std::string_view kBusy = R"({"error":"too many held calls: call again"})";
inline constexpr std::string_view kNulInTarget =
    R"({"error":"the request path holds a NUL character"})";
inline constexpr std::string_view kNoHost =
    R"({"error":"an HTTP/1.1 request must have a Host header"})";
inline constexpr std::string_view kConflictingLength =
    R"({"error":"the request has conflicting Content-Length headers"})";
inline constexpr std::string_view kTooManyCalls =
    R"({"error":"too many calls from this address: try again in a moment"})";

struct ResponseDeleter {
    void operator()(MHD_Response* response) const { MHD_destroy_response(response); }
};
using Response = std::unique_ptr<MHD_Response, ResponseDeleter>;

// Queues `response` as JSON with `status` (and an Allow header when `allow` is set).
MHD_Result queueJson(MHD_Connection* connection, unsigned status, const Response& response,
                     const char* allow = nullptr);
// Answers with the reply's body; the response takes it (or its share) and frees it.
MHD_Result sendReply(MHD_Connection* connection, Reply reply);
// Answers with one of the fixed texts above, which live as long as the program.
MHD_Result sendFixed(MHD_Connection* connection, unsigned status, std::string_view body,
                     const char* allow = nullptr);

} // namespace qelm::rpc
