#include "server/host/ServerContainer.h"

#include "server/core/ServerClass.h"

namespace qelm {

TServerContainer1::TServerContainer1(TServerClass& server)
    : m_server(server)
    , m_methods(server)
    , m_webPage([&server] { return server.settings().sc_webPage != 0; })
    , m_service(TServerMethods1::kClassName, m_methods.methodTable(), &m_webPage) {
}

void TServerContainer1::start() {
    // The port setting is used as a 16-bit port number.
    restart(static_cast<quint16>(m_server.settings().sc_port));
}

void TServerContainer1::restart(quint16 port) {
    m_service.start(port);
    m_server.startWaitService();
}

} // namespace qelm
