#include "client/core/ServerConnection.h"

#include "client/core/ClientLogging.h"
#include "common/CallerHeaders.h"

namespace qelm {

void ServerConnection::setHostName(const QString& hostName) {
    if (hostName == m_hostName)
        return;
    m_hostName = hostName;
    plan();
}

void ServerConnection::setPort(qint32 port) {
    if (port == m_port)
        return;
    m_port = port;
    plan();
}

void ServerConnection::plan() {
    m_servers = serverList(m_hostName, m_port);
    m_current = 0;
}

void ServerConnection::moveOn() {
    m_rpc.close();
    if (!m_servers.isEmpty())
        m_current = (m_current + 1) % m_servers.size();
}

QString ServerConnection::serverInUse() const {
    if (!connected() || m_servers.isEmpty())
        return {};
    return m_servers[m_current].text();
}

bool ServerConnection::open() {
    if (connected())
        return true;
    configure();
    const qsizetype count = m_servers.size();
    for (qsizetype i = 0; i < count; ++i) {
        const qsizetype at = (m_current + i) % count;
        const ServerAddress& server = m_servers[at];
        // A port setting is not validated; one that is no TCP port must not wrap round to
        // another server's port.
        if (server.port < 1 || server.port > 65535)
            continue;
        m_rpc.setHost(server.host);
        m_rpc.setPort(static_cast<quint16>(server.port));
        if (m_rpc.open()) {
            if (count > 1)
                qCInfo(lcClientRemote).noquote() << "calling the server" << server.text();
            m_current = at;
            return true;
        }
    }
    // None answered: the servers take turns at going first while none does.
    if (count > 0)
        m_current = (m_current + 1) % count;
    return false;
}

void ServerConnection::configure() {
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
}

} // namespace qelm
