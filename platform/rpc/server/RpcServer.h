#pragma once

#include "platform/rpc/Rpc.h"
#include "platform/rpc/server/ListenSocket.h"
#include "platform/rpc/server/MethodTable.h"
#include "platform/rpc/server/ServiceLimits.h"
#include "platform/rpc/server/TlsCredentials.h"

#include <memory>
#include <optional>

namespace qelm::rpc {

class HttpDaemon;
class ResourceSource;

// The HTTP service of one remote class: answers POST (and, for methods without parameters,
// GET) on "/datasnap/rest/<ClassName>/<method>" on all addresses of one port, and other GET
// requests from `resources` when given (it must outlive the server). Calls run on the
// daemon's worker threads, several at a time; start and stop belong to one thread.
class RpcServer {
public:
    RpcServer(const QString& className, std::vector<Method> methods,
              const ResourceSource* resources = nullptr);
    // Stops the service; calls in progress finish first.
    ~RpcServer();

    RpcServer(const RpcServer&) = delete;
    RpcServer& operator=(const RpcServer&) = delete;

    // Serves on `port` (0 picks a free one). When already serving on another port, the new
    // port is bound first and only then the old service stopped, which ends its connections;
    // when the new port cannot be bound, RpcError names it and the old service goes on.
    // Starting on the port already served changes nothing.
    void start(quint16 port);
    // Binds `port` now, to be served by the next start() on it (or on 0): a port in use is
    // known before the work that comes before serving. Throws RpcError naming the port.
    void reserve(quint16 port);
    // The limits of the services started from now on.
    void setLimits(const ServiceLimits& limits) { m_limits = limits; }
    // Told of each connection the service closes at once because its address holds too
    // many (from the service's threads), from the next start on.
    void setRefusalReport(RefusalReport report) { m_refused = std::move(report); }
    // HTTPS with these credentials (nullopt: plain HTTP) from the next start on a new port;
    // a running service goes on as it is.
    void setTls(std::optional<TlsCredentials> tls) { m_tls = std::move(tls); }
    bool usesTls() const { return m_tls.has_value(); }
    void stop();
    bool isActive() const;
    // The bound port; 0 while inactive.
    quint16 port() const;

private:
    MethodTable m_methods;
    const ResourceSource* m_resources;
    std::optional<ListenSocket> m_reserved;
    ServiceLimits m_limits;
    std::optional<TlsCredentials> m_tls;
    RefusalReport m_refused;
    std::unique_ptr<HttpDaemon> m_daemon;
};

} // namespace qelm::rpc
