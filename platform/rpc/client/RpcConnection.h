#pragma once

#include "platform/rpc/Rpc.h"

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace qelm::rpc {

class HttpClient;

// Client end of the remote calls to one class on one server. "Open" means the server was
// reached: GET getDateTime answered 200. While closed no call goes out. One HTTP connection
// is kept open between calls. Used from one thread; cancel() and cancelAll() may be called
// from any thread while the object lives.
class RpcConnection {
public:
    explicit RpcConnection(const QString& className = QStringLiteral("TServerMethods1"));
    ~RpcConnection();

    RpcConnection(const RpcConnection&) = delete;
    RpcConnection& operator=(const RpcConnection&) = delete;

    // Take effect with the next request; they neither open nor close the connection.
    void setHost(const QString& host);
    void setPort(quint16 port);
    // https with verification (against `caFile` when not empty), or plain http; and the
    // headers sent with every call, as name and value.
    void setTls(bool useTls, const QString& caFile = {});
    void setHeaders(const std::vector<std::pair<std::string, std::string>>& headers);
    const QString& host() const { return m_host; }
    quint16 port() const { return m_port; }

    // True when the server answered; false (never an exception) otherwise.
    bool open();
    // Closes the HTTP connection too.
    void close();
    bool connected() const { return m_connected; }

    // One POST to the method. Throws RpcError when closed (without touching the network), on
    // a transport failure, a reply that cannot be read or a result not of `resultType`, and
    // RpcStatusError on a status other than 200 (with the server's error text when it sent
    // one). `timeout` bounds the whole exchange (a held call needs more than the default).
    Value call(const QString& method, const Params& params, ValueType resultType,
               std::chrono::milliseconds timeout = kCallTimeout);

    // End the exchange in flight (it fails with RpcError) and fail the later ones without
    // network traffic, until resume() (cancel) or for good (cancelAll). Thread-safe.
    void cancel();
    void cancelAll();
    // Calls go out again after cancel(); from the thread that makes them.
    void resume();
    // Whether calls fail now because they were cancelled; from the thread that makes them.
    bool cancelled() const;

    static constexpr std::chrono::milliseconds kCallTimeout{10000};

private:
    std::string url(const QString& method) const;

    QString m_className;
    QString m_host = QStringLiteral("localhost");
    quint16 m_port = 8070;
    bool m_tls = false;
    bool m_connected = false;
    // Lives as long as this object, so that another thread may cancel through it.
    const std::unique_ptr<HttpClient> m_http;
};

} // namespace qelm::rpc
