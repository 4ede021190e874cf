#include "client/core/ServerConnection.h"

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
    return m_rpc.open();
}

} // namespace qelm
