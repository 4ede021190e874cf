/*
 * Builds and runs the HTTP service for the server core. The constructor combines the method table,
 * wrapped by meteredMethods, with the health, metrics and web-page endpoints into one RpcServer.
 * bind() reserves the port early, and start() applies the limits and calls restart(). restart()
 * loads TLS, starts the service and then starts the core's wait service. m_stopping is shared with
 * the service's threads through healthy().
 */
#include "server/host/ServerContainer.h"

#include "server/core/ServerClass.h"
#include "server/core/ServerLogging.h"
#include "server/host/MeteredMethods.h"

#include <QDateTime>
#include <algorithm>

namespace qelm {

TServerContainer1::TServerContainer1(TServerClass& server)
    : m_server(server)
    , m_methods(server)
    , m_metrics(
          std::make_shared<ServerMetrics>(double(QDateTime::currentMSecsSinceEpoch()) / 1000.0))
    , m_webPage([&server] { return server.settings().sc_webPage != 0; })
    , m_endpoints({.healthy = [this] { return healthy(); },
                   .metricsOn = [&server] { return server.settings().sc_metrics != 0; },
                   .metrics =
                       [this, &server] {
                           // The gauges are read from the core on each request for metrics, not
                           // cached.
                           return m_metrics->exposition(
                               {.heldCalls = server.waits().size(),
                                .knownPcs = std::uint64_t(server.knownPcCount()),
                                .activePcs = std::uint64_t(server.activePcCount())});
                       }},
                  &m_webPage)
    , m_service(TServerMethods1::kClassName, meteredMethods(m_methods.methodTable(), m_metrics),
                &m_endpoints) {
    // Runs for each refused connection. The throttle lets one warning through per period and gives
    // the number held back since the last one.
    m_service.setRefusalReport([this] {
        if (const std::optional<unsigned> held = m_refusals.pass())
            qCWarning(lcServer) << "a connection closed at once: its address holds too many "
                                   "while the service is near its connection limit"
                                << heldBackNote(*held);
    });
}

std::optional<rpc::TlsCredentials> TServerContainer1::tlsCredentials(const ServerSettings& s) {
    // Neither file set means plain HTTP, while exactly one set is an error rather than a silent
    // fallback to HTTP.
    if (s.sc_tlsCertFile.isEmpty() && s.sc_tlsKeyFile.isEmpty())
        return std::nullopt;
    if (s.sc_tlsCertFile.isEmpty() || s.sc_tlsKeyFile.isEmpty())
        throw rpc::RpcError(
            QStringLiteral("HTTPS には tlsCertFile と tlsKeyFile の両方が必要です"));
    return rpc::TlsCredentials::load(s.sc_tlsCertFile, s.sc_tlsKeyFile, s.sc_tlsPriorities);
}

void TServerContainer1::bind() {
    const ServerSettings settings = m_server.settings();
    // Certificate and key are checked here too: like a port in use, they are known to be
    // unusable before the start-up work.
    tlsCredentials(settings);
    m_service.reserve(settings.portNumber());
}

void TServerContainer1::start() {
    const ServerSettings settings = m_server.settings();
    const quint16 port = settings.portNumber();
    // The limits are set before restart(), so the service starts with them in place.
    m_service.setLimits(serviceLimits(settings));
    restart(port);
}

rpc::ServiceLimits TServerContainer1::serviceLimits(const ServerSettings& s) {
    // A negative setting becomes 0; for example, -5 gives 0.
    const auto atLeast0 = [](qint32 n) {
        return unsigned(std::max(0, n));
    };
    return {.connectionsPerAddress = atLeast0(s.sc_maxConnectionsPerAddress),
            .waitsPerAddress = atLeast0(s.sc_maxWaitsPerAddress),
            .callsPerSecond = double(std::max(0, s.sc_postsPerSecond)),
            .callBurst = std::max(1u, atLeast0(s.sc_postBurst)),
            .requestTime = std::chrono::seconds(std::max(1, s.sc_requestSeconds))};
}

bool TServerContainer1::healthy() const {
    // Asked on the service's own threads: the service runs, unless it is being stopped.
    if (m_stopping)
        return false;
    return m_server.storeHealthy();
}

void TServerContainer1::restart(quint16 port) {
    // Read before anything is bound: a certificate that cannot be used leaves the service as
    // it was (stopped at the start) rather than serving plain HTTP.
    m_service.setTls(tlsCredentials(m_server.settings()));
    m_service.start(port);
    // Cleared only after start() succeeds: if start() throws, an earlier stop() keeps the health
    // check failing.
    m_stopping = false;
    // A throw from setTls or start() above skips this step, so the wait service starts only with a
    // running HTTP service.
    m_server.startWaitService();
}

} // namespace qelm
