#include "server/host/ServerContainer.h"

#include "server/core/ServerClass.h"

#include <algorithm>

namespace qelm {

TServerContainer1::TServerContainer1(TServerClass& server)
    : m_server(server)
    , m_methods(server)
    , m_webPage([&server] { return server.settings().sc_webPage != 0; })
    , m_service(TServerMethods1::kClassName, m_methods.methodTable(), &m_webPage) {
}

void TServerContainer1::bind() {
    m_service.reserve(m_server.settings().portNumber());
}

void TServerContainer1::start() {
    const ServerSettings settings = m_server.settings();
    const quint16 port = settings.portNumber();
    m_service.setLimits(serviceLimits(settings));
    restart(port);
}

rpc::ServiceLimits TServerContainer1::serviceLimits(const ServerSettings& s) {
    const auto atLeast0 = [](qint32 n) {
        return unsigned(std::max(0, n));
    };
    return {.connectionsPerAddress = atLeast0(s.sc_maxConnectionsPerAddress),
            .callsPerSecond = double(std::max(0, s.sc_postsPerSecond)),
            .callBurst = std::max(1u, atLeast0(s.sc_postBurst)),
            .requestTime = std::chrono::seconds(std::max(1, s.sc_requestSeconds))};
}

void TServerContainer1::restart(quint16 port) {
    m_service.start(port);
    m_server.startWaitService();
}

} // namespace qelm
