/*
 * Tests crossSiteRefusal, which takes the request headers and whether the connection uses TLS and
 * returns a value when a call must be refused. The cases require a present Origin to match Host in
 * scheme, host and port, apart from letter case and default ports. They refuse Sec-Fetch-Site
 * cross-site. They accept only JSON, or text/plain with a charset parameter, as the body type.
 * Headers adapts a std::map to RequestHeaders for the calls.
 */
#include "platform/rpc/server/CrossSiteCheck.h"

#include <gtest/gtest.h>
#include <map>
#include <strings.h>

using namespace qelm::rpc;

namespace {

class Headers final : public RequestHeaders {
public:
    explicit Headers(std::map<std::string, std::string> values)
        : m_values(std::move(values)) {}
    // Header names compare without regard to case, as in HTTP. A name not in the map gives
    // nullopt, which the cases rely on for absent headers.
    std::optional<std::string> value(const char* name) const override {
        for (const auto& [key, text] : m_values) {
            if (::strcasecmp(key.c_str(), name) == 0)
                return text;
        }
        return std::nullopt;
    }

private:
    std::map<std::string, std::string> m_values;
};

} // namespace

TEST(CrossSiteCheck, CallsFromAnotherSiteOrWithAFormBodyTypeAreRefused) {
    // name labels the case in failure output, tls is passed as crossSiteRefusal's second argument,
    // and refused is whether a refusal is expected.
    struct Case {
        const char* name;
        std::map<std::string, std::string> headers;
        bool tls;
        bool refused;
    };
    const std::string json = "application/json";
    const Case cases[] = {
        // What the clients and the web page send.
        {"the client (no Origin)",
         {{"Host", "10.0.0.1:8070"}, {"Content-Type", json}},
         false,
         false},
        {"the web page",
         {{"Host", "server:8070"},
          {"Origin", "http://server:8070"},
          {"Sec-Fetch-Site", "same-origin"},
          {"Content-Type", json}},
         false,
         false},
        {"an older client's text",
         {{"Host", "a"}, {"Content-Type", "text/plain; charset=UTF-8"}},
         false,
         false},
        {"text with charset among parameters",
         {{"Host", "a"}, {"Content-Type", "Text/Plain;format=flowed; Charset=utf-8"}},
         false,
         false},
        {"json with a charset",
         {{"Host", "a"}, {"Content-Type", "application/json; charset=utf-8"}},
         false,
         false},
        {"origin differs only in case",
         {{"Host", "Server:8070"}, {"Origin", "HTTP://server:8070"}, {"Content-Type", json}},
         false,
         false},
        {"default http port on one side",
         {{"Host", "server"}, {"Origin", "http://server:80"}, {"Content-Type", json}},
         false,
         false},
        {"default https port on one side",
         {{"Host", "server:443"}, {"Origin", "https://server"}, {"Content-Type", json}},
         true,
         false},
        {"IPv6 literal",
         {{"Host", "[::1]:8070"}, {"Origin", "http://[::1]:8070"}, {"Content-Type", json}},
         false,
         false},
        {"same-site from a sibling name is not cross-site",
         {{"Host", "a"}, {"Sec-Fetch-Site", "same-site"}, {"Content-Type", json}},
         false,
         false},
        // Another site's page.
        {"cross-site fetch",
         {{"Host", "a"}, {"Sec-Fetch-Site", "cross-site"}, {"Content-Type", json}},
         false,
         true},
        {"other origin, text/plain",
         {{"Host", "127.0.0.1:8070"},
          {"Origin", "http://evil.example"},
          {"Content-Type", "text/plain;charset=UTF-8"}},
         false,
         true},
        {"other port",
         {{"Host", "server:8070"}, {"Origin", "http://server:8071"}, {"Content-Type", json}},
         false,
         true},
        {"plain page posting to https",
         {{"Host", "server:8070"}, {"Origin", "http://server:8070"}, {"Content-Type", json}},
         true,
         true},
        {"https page posting to plain",
         {{"Host", "server:8070"}, {"Origin", "https://server:8070"}, {"Content-Type", json}},
         false,
         true},
        {"opaque origin", {{"Host", "a"}, {"Origin", "null"}, {"Content-Type", json}}, false, true},
        {"origin whose host only starts alike",
         {{"Host", "server"}, {"Origin", "http://server.evil.example"}, {"Content-Type", json}},
         false,
         true},
        {"origin without a Host header",
         {{"Origin", "http://server"}, {"Content-Type", json}},
         false,
         true},
        {"default port stripped from the wrong part",
         {{"Host", "server"}, {"Origin", "http://server:8080"}, {"Content-Type", json}},
         false,
         true},
        // Body types a form sends without asking first, or none.
        {"form urlencoded",
         {{"Host", "a"}, {"Content-Type", "application/x-www-form-urlencoded"}},
         false,
         true},
        {"multipart form",
         {{"Host", "a"}, {"Content-Type", "multipart/form-data; boundary=x"}},
         false,
         true},
        {"a form's text/plain without charset",
         {{"Host", "a"}, {"Content-Type", "text/plain"}},
         false,
         true},
        {"a charset-like word that is no parameter",
         {{"Host", "a"}, {"Content-Type", "text/plainx; charset=utf-8"}},
         false,
         true},
        {"no Content-Type", {{"Host", "a"}}, false, true},
    };
    for (const Case& c : cases) {
        // SCOPED_TRACE adds the case name to any failure reported in this iteration.
        SCOPED_TRACE(c.name);
        // Only whether a refusal is returned is checked, not what it says.
        EXPECT_EQ(crossSiteRefusal(Headers(c.headers), c.tls).has_value(), c.refused);
    }
}
