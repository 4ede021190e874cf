#pragma once

#include "platform/rpc/client/RpcConnection.h"

#include <QString>

namespace qelm {

// How the client speaks to the server beyond host and port: https, and what its requests
// carry besides the calls (the send token, the PC it is).
struct ConnectionSecurity {
    bool useTls = false;
    QString caFile = {};    // CA certificates to verify the server with; empty: the system's
    QString sendToken = {}; // empty: none sent
    QString pcName = {};    // sent as X-Qelm-Pc / X-Qelm-Mac (neither when both are empty)
    QString macAddr = {};
    QString pcKey = {}; // sent as X-Qelm-Pc-Key; empty: not sent
};

// The client's connection to the message server. The client's shell owns it and sets its
// "HostName" and "Port"; the client logic opens it and makes its calls through it. It is
// open once the server answered; while closed it offers no live connection, so no remote
// call can go out.
class ServerConnection {
public:
    ServerConnection() = default;
    ServerConnection(const ServerConnection&) = delete;
    ServerConnection& operator=(const ServerConnection&) = delete;

    // Used by the next open; an open connection stays with the server it reached.
    void setHostName(const QString& hostName) { m_hostName = hostName; }
    void setPort(qint32 port) { m_port = port; }
    void setSecurity(const ConnectionSecurity& security) { m_security = security; }
    const QString& hostName() const { return m_hostName; }
    qint32 port() const { return m_port; }

    // Reaches the server at the current host name and port unless already open; true when
    // open. Never throws. A port outside 1..65535 fails without any network traffic.
    bool open();
    void close() { m_rpc.close(); }
    bool connected() const { return m_rpc.connected(); }

    // End the call in flight and fail the later ones until resume() (cancel), or for good
    // (cancelAll). The only members that may be called from another thread.
    void cancel() { m_rpc.cancel(); }
    void cancelAll() { m_rpc.cancelAll(); }
    void resume() { m_rpc.resume(); }

    // The live connection that calls go through; nullptr while closed.
    rpc::RpcConnection* dbxConnection() { return connected() ? &m_rpc : nullptr; }

private:
    QString m_hostName = QStringLiteral("localhost");
    qint32 m_port = 8070;
    ConnectionSecurity m_security;
    rpc::RpcConnection m_rpc;
};

} // namespace qelm
