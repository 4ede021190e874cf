#include "server/host/ServerContainer.h"

#include "server/core/ServerClass.h"

namespace qelm {

TServerContainer1::TServerContainer1(TServerClass& server)
    : m_server(server)
    , m_methods(server)
    , m_webPage([&server] { return server.settings().sc_webPage != 0; })
    , m_service(TServerMethods1::kClassName, m_methods.methodTable(), &m_webPage) {
}

namespace {

// HTTPS when the settings name a certificate or a key; then both must be usable.
std::optional<rpc::TlsCredentials> tlsOf(const ServerSettings& s) {
    if (s.sc_tlsCertFile.isEmpty() && s.sc_tlsKeyFile.isEmpty())
        return std::nullopt;
    if (s.sc_tlsCertFile.isEmpty() || s.sc_tlsKeyFile.isEmpty())
        throw rpc::RpcError(
            QStringLiteral("HTTPS には tlsCertFile と tlsKeyFile の両方が必要です"));
    return rpc::TlsCredentials::load(s.sc_tlsCertFile, s.sc_tlsKeyFile);
}

} // namespace

void TServerContainer1::start() {
    // The port setting is used as a 16-bit port number.
    restart(static_cast<quint16>(m_server.settings().sc_port));
}

void TServerContainer1::restart(quint16 port) {
    // Read before anything is bound: a certificate that cannot be used leaves the service as
    // it was (stopped at the start) rather than serving plain HTTP.
    m_service.setTls(tlsOf(m_server.settings()));
    m_service.start(port);
    m_server.startWaitService();
}

} // namespace qelm
