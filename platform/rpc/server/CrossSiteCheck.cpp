/*
 * Decides from request headers whether a call that changes data may run. It checks, in order,
 * Sec-Fetch-Site, then Origin against Host, then the Content-Type, and returns the first refusal
 * body that applies.
 */
#include "platform/rpc/server/CrossSiteCheck.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace qelm::rpc {
namespace {

constexpr std::string_view kCrossSite =
    R"({"error":"calls that change data are not taken from another site's page"})";
constexpr std::string_view kContentType =
    R"({"error":"calls that change data need Content-Type application/json or text/plain with a charset"})";

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

std::string_view trimmed(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return text;
}

// "host" or "host:port" without the scheme's default port, lower case.
std::string authority(std::string_view hostAndPort, bool https) {
    std::string text = lower(trimmed(hostAndPort));
    const std::string_view defaultPort = https ? ":443" : ":80";
    if (text.ends_with(defaultPort)) {
        // What is left must be a whole host: a name, an IPv4 address or a bracketed IPv6 one.
        const std::string_view host =
            std::string_view(text).substr(0, text.size() - defaultPort.size());
        // An unbracketed host that contains a colon is kept whole, because its ":80" or ":443" may
        // belong to an IPv6 address. With https, "Example.com:443" becomes "example.com",
        // "[::1]:443" becomes "[::1]", and "::1:443" is left as it is.
        if (host.ends_with(']') || host.find(':') == std::string_view::npos)
            text.resize(host.size());
    }
    return text;
}

bool sameOrigin(std::string_view origin, std::string_view host, bool tls) {
    const std::string scheme = tls ? "https://" : "http://";
    const std::string text = lower(trimmed(origin));
    if (!text.starts_with(scheme))
        return false;
    const std::string_view rest = std::string_view(text).substr(scheme.size());
    if (rest.empty() || rest.find('/') != std::string_view::npos)
        return false;
    return authority(rest, tls) == authority(host, tls);
}

bool acceptedType(std::string_view contentType) {
    // The whole value is lowered first, so both the type and "charset=" are matched without regard
    // to case.
    const std::string text = lower(contentType);
    const std::size_t semicolon = text.find(';');
    const std::string_view type = trimmed(std::string_view(text).substr(0, semicolon));
    if (type == "application/json")
        return true;
    if (type != "text/plain" || semicolon == std::string::npos)
        return false;
    // Some parameter must be a charset: what a page's fetch or the clients send.
    std::string_view parameters = std::string_view(text).substr(semicolon + 1);
    // Each parameter between semicolons is trimmed and tested. "text/plain; format=flowed;
    // charset=utf-8" passes, and a bare "text/plain" was refused above.
    while (!parameters.empty()) {
        const std::size_t next = parameters.find(';');
        if (trimmed(parameters.substr(0, next)).starts_with("charset="))
            return true;
        parameters =
            next == std::string_view::npos ? std::string_view() : parameters.substr(next + 1);
    }
    return false;
}

} // namespace

std::optional<std::string_view> crossSiteRefusal(const RequestHeaders& headers, bool tls) {
    if (const auto site = headers.value("Sec-Fetch-Site");
        site && lower(trimmed(*site)) == "cross-site")
        return kCrossSite;
    // A request without an Origin header passes this check. One with an Origin but no Host is
    // refused.
    if (const auto origin = headers.value("Origin")) {
        const auto host = headers.value("Host");
        if (!host || !sameOrigin(*origin, *host, tls))
            return kCrossSite;
    }
    const auto type = headers.value("Content-Type");
    // A missing Content-Type is refused like a wrong one.
    if (!type || !acceptedType(*type))
        return kContentType;
    return std::nullopt;
}

} // namespace qelm::rpc
