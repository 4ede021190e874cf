#pragma once

#include <array>
#include <memory>
#include <string>

struct curl_slist;

namespace qelm::rpc {

struct HttpReply {
    long status = 0;
    std::string body;
};

// One libcurl easy handle, reused so its connection stays open between requests (HTTP
// keep-alive). No proxy, no signals, Nagle off, connect timeout 3 s, whole request 10 s.
// Not shared between threads.
class HttpClient {
public:
    HttpClient();
    ~HttpClient();

    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Each throws RpcError when no HTTP reply arrives (refused, timed out, broken, too large).
    HttpReply get(const std::string& url);
    HttpReply post(const std::string& url, const std::string& jsonBody);

private:
    struct HandleCleanup {
        void operator()(void* handle) const;
    };
    struct ListFree {
        void operator()(curl_slist* list) const;
    };

    HttpReply perform(const std::string& url);
    static std::size_t collect(char* data, std::size_t size, std::size_t count, void* self);

    std::unique_ptr<void, HandleCleanup> m_handle;
    std::unique_ptr<curl_slist, ListFree> m_headers;
    std::string m_body;
    std::array<char, 256> m_error{}; // CURL_ERROR_SIZE
};

} // namespace qelm::rpc
