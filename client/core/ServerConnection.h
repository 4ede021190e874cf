#pragma once

#include "platform/rpc/client/RpcConnection.h"

#include <QString>

namespace qelm {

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
    rpc::RpcConnection m_rpc;
};

} // namespace qelm
