/*
 * Holds the fixed JSON bodies of the service's refusals as compile-time string views, so every
 * refusal of one kind sends the same bytes whatever status code the handler pairs with it.
 */
#pragma once

#include <string_view>

// The bodies of the HTTP service's own refusals (a JSON error each), the same whichever
// engine serves.
namespace qelm::rpc {

// onHeaders sends this with 411 for any Transfer-Encoding header, not only chunked.
inline constexpr std::string_view kChunked =
    R"({"error":"a request body must have a Content-Length; chunked transfer is not accepted"})";
inline constexpr std::string_view kNoLength =
    R"({"error":"a POST request must have a Content-Length"})";
inline constexpr std::string_view kBadLength = R"({"error":"the Content-Length is not a number"})";
// The number must match kMaxBody in RequestHead.cpp (256 * 1024 = 262144); onHeaders sends this
// with 413 before any of the body is read.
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
// Sent with 400 when the connection's Peer flagged an escaped NUL in the request line.
inline constexpr std::string_view kNulInTarget =
    R"({"error":"the request path holds a NUL character"})";
inline constexpr std::string_view kNoHost =
    R"({"error":"an HTTP/1.1 request must have a Host header"})";
inline constexpr std::string_view kConflictingLength =
    R"({"error":"the request has conflicting Content-Length headers"})";
// Sent with 429 when the caller's bucket in RateLimiter has no token left.
inline constexpr std::string_view kTooManyCalls =
    R"({"error":"too many calls from this address: try again in a moment"})";

} // namespace qelm::rpc
