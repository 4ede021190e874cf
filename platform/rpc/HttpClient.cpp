#include "platform/rpc/HttpClient.h"

#include "platform/rpc/Rpc.h"

#include <curl/curl.h>
#include <mutex>

namespace qelm::rpc {

namespace {

constexpr long kConnectTimeoutMs = 3000;
constexpr long kRequestTimeoutMs = 10000;
// A reply longer than this is not a reply of ours; the transfer is cut off.
constexpr std::size_t kMaxReply = 64 * 1024 * 1024;

static_assert(CURL_ERROR_SIZE == 256, "HttpClient::m_error must hold CURL_ERROR_SIZE bytes");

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

void HttpClient::ListFree::operator()(curl_slist* list) const {
    curl_slist_free_all(list);
}

HttpClient::HttpClient() {
    initialiseLibrary();
    m_handle.reset(curl_easy_init());
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    m_headers.reset(headers);
    if (headers != nullptr) {
        // Send the body at once instead of waiting for "100 Continue".
        headers = curl_slist_append(headers, "Expect:");
    }
    if (!m_handle || headers == nullptr) {
        throw RpcError(QStringLiteral("the HTTP client cannot be created"));
    }
    CURL* curl = m_handle.get();
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http");
    curl_easy_setopt(curl, CURLOPT_TCP_NODELAY, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, kRequestTimeoutMs);
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "Qelm/" QELM_VERSION);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, m_headers.get());
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, m_error.data());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &HttpClient::collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, this);
}

HttpClient::~HttpClient() = default;

HttpReply HttpClient::get(const std::string& url) {
    curl_easy_setopt(m_handle.get(), CURLOPT_HTTPGET, 1L);
    return perform(url);
}

HttpReply HttpClient::post(const std::string& url, const std::string& jsonBody) {
    CURL* curl = m_handle.get();
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(jsonBody.size()));
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, jsonBody.data());
    return perform(url);
}

HttpReply HttpClient::perform(const std::string& url) {
    CURL* curl = m_handle.get();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    m_body.clear();
    m_error[0] = '\0';
    const CURLcode code = curl_easy_perform(curl);
    if (code != CURLE_OK) {
        const char* detail = m_error[0] != '\0' ? m_error.data() : curl_easy_strerror(code);
        throw RpcError(QStringLiteral("HTTP request to %1 failed: %2")
                           .arg(QString::fromStdString(url), QString::fromUtf8(detail)));
    }
    HttpReply reply;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
    reply.body.swap(m_body);
    return reply;
}

std::size_t HttpClient::collect(char* data, std::size_t size, std::size_t count, void* self) {
    std::string& body = static_cast<HttpClient*>(self)->m_body;
    const std::size_t length = size * count;
    if (body.size() + length > kMaxReply) {
        return 0; // aborts the transfer with a write error
    }
    body.append(data, length);
    return length;
}

} // namespace qelm::rpc
