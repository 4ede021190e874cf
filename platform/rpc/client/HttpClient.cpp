/*
 * Performs blocking HTTP GETs and POSTs with one reused libcurl easy handle, run through a private
 * multi handle so that another thread can wake and abort a transfer. The constructor sets the
 * options shared by every request; get() and post() set the method and body, then perform() sets
 * URL, timeout and connection reuse, clears the reply buffer and error text, and runs transfer().
 * transfer() polls the multi handle until the transfer ends or cancelled() turns true. collect()
 * appends received bytes to m_body, which perform() swaps into the reply; cancel() raises a
 * generation counter and wakes the poll.
 */
#include "platform/rpc/client/HttpClient.h"

#include "platform/rpc/Rpc.h"

#include <cstdio>
#include <curl/curl.h>
#include <mutex>

namespace qelm::rpc {

namespace {

// Bounds only the connect phase; the bound on the whole transfer is set per request in perform().
constexpr long kConnectTimeoutMs = 3000;
// A reply longer than this is not a reply of ours; the transfer is cut off.
constexpr std::size_t kMaxReply = 64 * 1024 * 1024;
// The longest a transfer sleeps between checks when nothing happens on its socket; a
// cancellation wakes it at once.
constexpr int kPollSliceMs = 1000;

// CURLOPT_ERRORBUFFER needs at least CURL_ERROR_SIZE bytes, while m_error is sized by a literal,
// so this check ties the two together.
static_assert(CURL_ERROR_SIZE == 256, "HttpClient::m_error must hold CURL_ERROR_SIZE bytes");

// Global libcurl setup, once per process, before any handle exists; if it throws, std::call_once
// leaves the flag unset and the next HttpClient tries again.
void initialiseLibrary() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
            throw RpcError(QStringLiteral("the HTTP client library cannot be initialised"));
        }
    });
}

} // namespace

void HttpClient::HandleCleanup::operator()(void* handle) const {
    curl_easy_cleanup(handle);
}

void HttpClient::MultiCleanup::operator()(void* handle) const {
    curl_multi_cleanup(handle);
}

void HttpClient::ListFree::operator()(curl_slist* list) const {
    curl_slist_free_all(list);
}

HttpClient::HttpClient() {
    initialiseLibrary();
    m_multi.reset(curl_multi_init());
    m_handle.reset(curl_easy_init());
    if (!m_multi || !m_handle) {
        throw RpcError(QStringLiteral("the HTTP client cannot be created"));
    }
    setHeaderList({});
    CURL* curl = m_handle.get();
    // Timeouts then do not rely on signals.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // "*" turns off any proxy for every host, including one named in the environment.
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    // Starts with plain http only; this also sets m_freshConnect, so the first request opens a new
    // connection.
    setTls(false, {});
    curl_easy_setopt(curl, CURLOPT_TCP_NODELAY, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "Qelm/" QELM_VERSION);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, m_error.data());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &HttpClient::collect);
    // collect() gets this object back as its last argument.
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, this);
}

HttpClient::~HttpClient() = default;

void HttpClient::setHeaderList(const std::vector<std::string>& extra) {
    // The new list is built in full before it replaces the old one; the unique_ptr frees it if an
    // append fails and the throw below is taken.
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    std::unique_ptr<curl_slist, ListFree> list(headers);
    // Send the body at once instead of waiting for "100 Continue".
    if (headers != nullptr)
        headers = curl_slist_append(headers, "Expect:");
    for (const std::string& line : extra) {
        // After a failed append headers is null, so the remaining lines are skipped; the search
        // set is built with its length so that NUL is part of it.
        if (headers != nullptr && line.find_first_of(std::string("\r\n\0", 3)) == std::string::npos)
            headers = curl_slist_append(headers, line.c_str());
    }
    if (headers == nullptr)
        throw RpcError(QStringLiteral("the HTTP client cannot be created"));
    // The handle points at the new list before the assignment below frees the old one, so libcurl
    // never holds a freed list.
    curl_easy_setopt(m_handle.get(), CURLOPT_HTTPHEADER, list.get());
    m_headers = std::move(list);
}

void HttpClient::setExtraHeaders(const std::vector<std::string>& lines) {
    setHeaderList(lines);
}

void HttpClient::setTls(bool useTls, const std::string& caFile) {
    CURL* curl = m_handle.get();
    // A URL of the other scheme then fails instead of being fetched.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, useTls ? "https" : "http");
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    // Without a file of its own the library's default CA store is used.
    if (!caFile.empty())
        curl_easy_setopt(curl, CURLOPT_CAINFO, caFile.c_str());
    m_freshConnect = true;
}

HttpReply HttpClient::get(const std::string& url) {
    // The same handle may still be set up for a POST from the last request.
    curl_easy_setopt(m_handle.get(), CURLOPT_HTTPGET, 1L);
    return perform(url, kRequestTimeout);
}

HttpReply HttpClient::post(const std::string& url, const std::string& jsonBody,
                           std::chrono::milliseconds timeout) {
    CURL* curl = m_handle.get();
    // The size is given explicitly so the body goes out byte for byte; libcurl does not copy
    // POSTFIELDS, and jsonBody outlives the blocking perform().
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(jsonBody.size()));
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, jsonBody.data());
    return perform(url, timeout);
}

void HttpClient::cancel() {
    // The requesting thread compares this counter with m_acceptedGeneration in cancelled(); the
    // wakeup ends a curl_multi_poll in progress so that check runs at once.
    ++m_cancelGeneration;
    curl_multi_wakeup(m_multi.get());
}

void HttpClient::cancelAll() {
    // Set before cancel(), so the woken transfer already sees the permanent flag.
    m_cancelledForGood = true;
    cancel();
}

HttpReply HttpClient::perform(const std::string& url, std::chrono::milliseconds timeout) {
    if (cancelled()) {
        throw RpcError(
            QStringLiteral("HTTP request to %1 cancelled").arg(QString::fromStdString(url)));
    }
    CURL* curl = m_handle.get();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
    // Read and cleared, so only the first request after setTls(), dropConnection() or a failure
    // opens a new connection.
    curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, m_freshConnect ? 1L : 0L);
    m_freshConnect = false;
    m_body.clear();
    // Emptied so that text left from an earlier failure is not reported for this one.
    m_error[0] = '\0';
    const auto code = static_cast<CURLcode>(transfer());
    if (code != CURLE_OK) {
        // A connection left in the middle of an exchange is not reused.
        m_freshConnect = true;
        const char* detail = m_error[0] != '\0' ? m_error.data() : curl_easy_strerror(code);
        throw RpcError(QStringLiteral("HTTP request to %1 failed: %2")
                           .arg(QString::fromStdString(url), QString::fromUtf8(detail)));
    }
    HttpReply reply;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
    // Moves the body out without a copy; m_body is cleared again before the next transfer.
    reply.body.swap(m_body);
    return reply;
}

int HttpClient::transfer() {
    CURLM* multi = m_multi.get();
    CURL* curl = m_handle.get();
    if (curl_multi_add_handle(multi, curl) != CURLM_OK)
        return CURLE_FAILED_INIT;
    CURLcode result = CURLE_OK;
    bool done = false;
    while (!done) {
        // Checked on every turn, so a cancellation during the poll ends the transfer right after
        // it wakes; the handle is still removed below.
        if (cancelled()) {
            result = CURLE_ABORTED_BY_CALLBACK;
            // perform() then reports "cancelled" instead of libcurl's generic text for the code.
            std::snprintf(m_error.data(), m_error.size(), "cancelled");
            break;
        }
        int running = 0;
        if (curl_multi_perform(multi, &running) != CURLM_OK) {
            result = CURLE_RECV_ERROR;
            break;
        }
        int queued = 0;
        // Drains every queued message; only the completion of this client's handle ends the loop.
        while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
            if (message->msg == CURLMSG_DONE && message->easy_handle == curl) {
                result = message->data.result;
                done = true;
            }
        }
        // Nothing running and no completion message: without this break the loop would poll
        // forever.
        if (!done && running == 0) {
            result = CURLE_RECV_ERROR; // ended without telling how
            break;
        }
        // Returns on socket activity, on curl_multi_wakeup from cancel(), or after kPollSliceMs.
        if (!done)
            curl_multi_poll(multi, nullptr, 0, kPollSliceMs, nullptr);
    }
    // Removed on every path after a successful add, so the next request can add the handle again.
    curl_multi_remove_handle(multi, curl);
    return result;
}

std::size_t HttpClient::collect(char* data, std::size_t size, std::size_t count, void* self) {
    std::string& body = static_cast<HttpClient*>(self)->m_body;
    const std::size_t length = size * count;
    // Checked before appending, so the body never passes kMaxReply; returning 0 instead of length
    // makes libcurl fail the transfer, which perform() turns into RpcError.
    if (body.size() + length > kMaxReply) {
        return 0; // aborts the transfer with a write error
    }
    body.append(data, length);
    return length;
}

} // namespace qelm::rpc
