#pragma once

#include "client/core/ServerList.h"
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
//
// "HostName" may name several servers (ServerList): opening tries them in turn, from the
// one last used, and stays with the first that answers; after a call that got no answer
// (moveOn) the next opening begins with the next server. So the client keeps rotating while
// servers come and go, and calls only one server at a time.
class ServerConnection {
public:
    ServerConnection() = default;
    ServerConnection(const ServerConnection&) = delete;
    ServerConnection& operator=(const ServerConnection&) = delete;

    // Used by the next open; an open connection stays with the server it reached.
    void setHostName(const QString& hostName);
    void setPort(qint32 port);
    void setSecurity(const ConnectionSecurity& security) { m_security = security; }
    const QString& hostName() const { return m_hostName; }
    qint32 port() const { return m_port; }

    // Reaches a server of the current host names and port unless already open; true when
    // open. Never throws. A server whose port is outside 1..65535 is passed over without any
    // network traffic.
    bool open();
    void close() { m_rpc.close(); }
    bool connected() const { return m_rpc.connected(); }
    // A call got no answer: closes, and the next open() begins with the next server.
    void moveOn();
    // The server the connection is open to ("host:port"); empty while closed.
    QString serverInUse() const;
    // serverInUse() when "HostName" names several servers, else empty: what the tooltip
    // names.
    QString shownServer() const { return m_servers.size() > 1 ? serverInUse() : QString(); }
    // How many servers "HostName" names.
    qsizetype serverCount() const { return m_servers.size(); }

    // End the call in flight and fail the later ones until resume() (cancel), or for good
    // (cancelAll). The only members that may be called from another thread.
    void cancel() { m_rpc.cancel(); }
    void cancelAll() { m_rpc.cancelAll(); }
    void resume() { m_rpc.resume(); }
    // Whether calls fail now because they were cancelled (not because of the server).
    bool cancelled() const { return m_rpc.cancelled(); }

    // The live connection that calls go through; nullptr while closed.
    rpc::RpcConnection* dbxConnection() { return connected() ? &m_rpc : nullptr; }

private:
    void plan();
    // Security and headers from m_security, for every server alike.
    void configure();

    QString m_hostName = QStringLiteral("localhost");
    qint32 m_port = 8070;
    // m_hostName and m_port as servers; the one tried first by the next open().
    QList<ServerAddress> m_servers = serverList(m_hostName, m_port);
    qsizetype m_current = 0;
    ConnectionSecurity m_security;
    rpc::RpcConnection m_rpc;
};

} // namespace qelm
