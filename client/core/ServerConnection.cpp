#include "client/core/ServerConnection.h"

#include "common/CallerHeaders.h"

namespace qelm {

bool ServerConnection::open() {
    if (connected())
        return true;
    // A port setting is not validated; one that is no TCP port must not wrap round to
    // another server's port.
    if (m_port < 1 || m_port > 65535)
        return false;
    m_rpc.setHost(m_hostName);
    m_rpc.setPort(static_cast<quint16>(m_port));
    m_rpc.setTls(m_security.useTls, m_security.caFile);
    // The PC is named on every call (a server with an access check on asks posting calls
    // for it), the token sent when there is one.
    std::vector<std::pair<std::string, std::string>> headers;
    if (!m_security.pcName.isEmpty() || !m_security.macAddr.isEmpty()) {
        headers.emplace_back(callerHeader::kPcName, callerHeader::encode(m_security.pcName));
        headers.emplace_back(callerHeader::kMacAddr, callerHeader::encode(m_security.macAddr));
    }
    if (!m_security.pcKey.isEmpty())
        headers.emplace_back(callerHeader::kPcKey, callerHeader::encode(m_security.pcKey));
    if (!m_security.sendToken.isEmpty())
        headers.emplace_back(callerHeader::kToken, callerHeader::encode(m_security.sendToken));
    m_rpc.setHeaders(headers);
    return m_rpc.open();
}

} // namespace qelm
