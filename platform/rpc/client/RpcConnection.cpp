/*
 * Turns method calls on one remote class into HTTP requests through an HttpClient it owns. open()
 * checks that the server is reachable with a GET of getDateTime and records the outcome in
 * m_connected, and call() refuses to send while that flag is false. Each call posts the JSON body
 * from callBody() to a URL built from scheme, host, port, class name and method, then reads the
 * result, or the server's error text, from the reply. Cancellation is passed straight to the
 * HttpClient.
 */
#include "platform/rpc/client/RpcConnection.h"

#include "platform/rpc/RpcLogging.h"
#include "platform/rpc/WireFormat.h"
#include "platform/rpc/client/HttpClient.h"

#include <QUrl>

namespace qelm::rpc {

RpcConnection::RpcConnection(const QString& className)
    : m_className(className)
    , m_http(std::make_unique<HttpClient>()) {
}

RpcConnection::~RpcConnection() = default;

void RpcConnection::setHost(const QString& host) {
    m_host = host;
}

void RpcConnection::setPort(quint16 port) {
    m_port = port;
}

void RpcConnection::setTls(bool useTls, const QString& caFile) {
    m_tls = useTls;
    m_http->setTls(useTls, caFile.toStdString());
}

void RpcConnection::setHeaders(const std::vector<std::pair<std::string, std::string>>& headers) {
    std::vector<std::string> lines;
    lines.reserve(headers.size());
    for (const auto& [name, value] : headers)
        lines.push_back(name + ": " + value);
    m_http->setExtraHeaders(lines);
}

bool RpcConnection::open() {
    // Only for the log messages; the request goes to url().
    const QString address = QStringLiteral("%1:%2").arg(m_host).arg(m_port);
    try {
        const long status = m_http->get(url(QStringLiteral("getDateTime"))).status;
        // Any status other than 200 counts as not reached, and transport failures are caught, so
        // open() never throws RpcError.
        m_connected = status == 200;
        if (!m_connected)
            qCWarning(lcRpc).noquote()
                << "cannot open" << address << "getDateTime answered" << status;
    } catch (const RpcError& e) {
        qCWarning(lcRpc).noquote() << "cannot open" << address << e.message();
        m_connected = false;
    }
    return m_connected;
}

void RpcConnection::close() {
    m_connected = false;
    // Only marks the next request to open a new connection; no traffic goes out here.
    m_http->dropConnection();
}

void RpcConnection::cancel() {
    m_http->cancel();
}

void RpcConnection::resume() {
    m_http->resume();
}

bool RpcConnection::cancelled() const {
    return m_http->cancelled();
}

void RpcConnection::cancelAll() {
    m_http->cancelAll();
}

Value RpcConnection::call(const QString& method, const Params& params, ValueType resultType,
                          std::chrono::milliseconds timeout) {
    if (!m_connected) {
        throw RpcError(QStringLiteral("not connected to the server: %1 is not called").arg(method));
    }
    const HttpReply reply = m_http->post(url(method), wire::callBody(params), timeout);
    if (reply.status != 200) {
        // The server's own message is preferred; the generic text with the status is used when the
        // body holds none.
        QString message = wire::readError(reply.body);
        if (message.isEmpty()) {
            message = QStringLiteral("%1 failed with HTTP status %2").arg(method).arg(reply.status);
        }
        throw RpcStatusError(message, reply.status);
    }
    return wire::readResult(reply.body, resultType);
}

std::string RpcConnection::url(const QString& method) const {
    // An IPv6 address literal goes in brackets.
    const QString host = m_host.contains(u':') ? u'[' + m_host + u']' : m_host;
    return QStringLiteral("%1://%2:%3/datasnap/rest/")
               .arg(m_tls ? QStringLiteral("https") : QStringLiteral("http"), host)
               .arg(m_port)
               .toStdString() +
           QUrl::toPercentEncoding(m_className).toStdString() + '/' +
           QUrl::toPercentEncoding(method).toStdString();
}

} // namespace qelm::rpc
