#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

struct curl_slist;

namespace qelm::rpc {

struct HttpReply {
    long status = 0;
    std::string body;
};

// One libcurl easy handle on a multi handle of its own, reused so its connection stays open
// between requests (HTTP keep-alive). No proxy, no signals, Nagle off, connect timeout 3 s,
// whole request 10 s unless a request asks for longer. Requests are made from one thread at a
// time; cancel() and cancelAll() may be called from any thread.
class HttpClient {
public:
    static constexpr std::chrono::milliseconds kRequestTimeout{10000};

    HttpClient();
    ~HttpClient();

    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Each throws RpcError when no HTTP reply arrives (refused, timed out, cancelled, broken,
    // too large).
    HttpReply get(const std::string& url);
    HttpReply post(const std::string& url, const std::string& jsonBody,
                   std::chrono::milliseconds timeout = kRequestTimeout);

    // Ends the request in flight, if any, at once, and fails the later ones without network
    // traffic until resume() (a piece of work of several requests ends as a whole). Thread-safe.
    void cancel();
    // Requests go out again after a cancel(); called by the thread that makes them, when it
    // starts a new piece of work.
    void resume() { m_acceptedGeneration = m_cancelGeneration.load(); }
    // Ends the request in flight and fails every later one, for good. Thread-safe; for the end
    // of the program.
    void cancelAll();
    // Whether requests fail now because of cancel() or cancelAll() (not the server); from the
    // thread that makes them.
    bool cancelled() const {
        return m_cancelledForGood || m_cancelGeneration.load() != m_acceptedGeneration;
    }
    // The next request opens a new connection instead of reusing the kept one.
    void dropConnection() { m_freshConnect = true; }

    // Only https URLs, with the server's certificate and host name verified, against the CA
    // certificates in `caFile` when it is not empty (else the system's; a file once given
    // stays in use); or only http URLs. Drops the kept connection.
    void setTls(bool useTls, const std::string& caFile);
    // Headers ("Name: value") sent with every request besides the fixed ones. A line holding
    // CR, LF or NUL is left out (it would split the request).
    void setExtraHeaders(const std::vector<std::string>& lines);

private:
    struct HandleCleanup {
        void operator()(void* handle) const;
    };
    struct MultiCleanup {
        void operator()(void* handle) const;
    };
    struct ListFree {
        void operator()(curl_slist* list) const;
    };

    void setHeaderList(const std::vector<std::string>& extra);
    HttpReply perform(const std::string& url, std::chrono::milliseconds timeout);
    // Runs the transfer on the multi handle until it ends, times out or is cancelled; the
    // libcurl result code.
    int transfer();
    static std::size_t collect(char* data, std::size_t size, std::size_t count, void* self);

    std::unique_ptr<void, MultiCleanup> m_multi;
    std::unique_ptr<void, HandleCleanup> m_handle;
    std::unique_ptr<curl_slist, ListFree> m_headers;
    std::string m_body;
    std::array<char, 256> m_error{}; // CURL_ERROR_SIZE
    bool m_freshConnect = false;
    // Raised by cancel(); requests fail while it differs from the value resume() accepted.
    std::atomic<unsigned long> m_cancelGeneration{0};
    unsigned long m_acceptedGeneration = 0;
    std::atomic<bool> m_cancelledForGood{false};
};

} // namespace qelm::rpc
