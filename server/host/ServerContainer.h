#pragma once

#include "platform/log/WarningThrottle.h"
#include "platform/rpc/server/RpcServer.h"
#include "server/core/ServerMetrics.h"
#include "server/core/ServerSettings.h"
#include "server/host/ServerMethods.h"
#include "server/host/ServiceEndpoints.h"
#include "server/web/WebPage.h"

#include <atomic>

namespace qelm {

class TServerClass;

// Holds the HTTP service that serves TServerMethods1 for the one server core, the web page
// beside it while the setting webPage is not 0, and the health check and metrics
// (ServiceEndpoints; metrics while the setting metrics is not 0).
class TServerContainer1 {
public:
    explicit TServerContainer1(TServerClass& server);
    // Stops the service (the health check says so first).
    ~TServerContainer1() { stop(); }
    TServerContainer1(const TServerContainer1&) = delete;
    TServerContainer1& operator=(const TServerContainer1&) = delete;

    // Starts the service on the port of the settings, with the limits of the settings, HTTPS
    // when tlsCertFile and tlsKeyFile are set (read at each start and restart). Throws
    // ServerSettings::InvalidSetting for a port outside 1 to 65535, rpc::RpcError naming the
    // port when it cannot be bound, or the file when the certificate or key cannot be used.
    void start();
    // Binds the port of the settings now; the next start() serves it. For a headless start,
    // which must know before its first backup that the port can be used. Throws as start().
    void bind();
    // Moves the service to `port`: binds the new port first, then stops the old service.
    // On failure the old service goes on and rpc::RpcError names the port or the file.
    void restart(quint16 port);
    // restart(port), then whether the service is active: what the settings window's OK needs.
    bool moveTo(quint16 port) {
        restart(port);
        return isActive();
    }
    // From now until the next start the health check answers 503, so that a load balancer
    // sends the calls elsewhere.
    void stop() {
        m_stopping = true;
        m_service.stop();
    }
    bool isActive() const { return m_service.isActive(); }
    // What GET /healthz tells: the service is not stopping and the store answers (the data
    // file can be read, looked up not read; or the database answers).
    bool healthy() const;
    const ServerMetrics& metrics() const { return *m_metrics; }
    quint16 port() const { return m_service.port(); }

    // The HTTP service's limits that the settings give.
    static rpc::ServiceLimits serviceLimits(const ServerSettings& settings);
    // HTTPS when the settings name a certificate or a key; then both must be usable (throws
    // rpc::RpcError naming the file, or saying that one of the two is missing).
    static std::optional<rpc::TlsCredentials> tlsCredentials(const ServerSettings& settings);

private:
    TServerClass& m_server;
    TServerMethods1 m_methods;
    // Declared before the service, whose methods count here (and share it: a held call may
    // be answered after this object is gone).
    const std::shared_ptr<ServerMetrics> m_metrics;
    std::atomic<bool> m_stopping = false;
    WebPage m_webPage;
    ServiceEndpoints m_endpoints;
    // Connections refused by the service are warned of once a minute, with their number.
    WarningThrottle m_refusals;
    rpc::RpcServer m_service;
};

} // namespace qelm
