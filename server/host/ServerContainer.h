#pragma once

#include "platform/rpc/server/RpcServer.h"
#include "server/host/ServerMethods.h"
#include "server/web/WebPage.h"

namespace qelm {

class TServerClass;

// Holds the HTTP service that serves TServerMethods1 for the one server core, and the web
// page beside it while the setting webPage is not 0.
class TServerContainer1 {
public:
    explicit TServerContainer1(TServerClass& server);

    // Starts the service on the port of the settings, HTTPS when tlsCertFile and tlsKeyFile
    // are set (read at each start and restart). Throws rpc::RpcError naming the port when it
    // cannot be bound, or the file when the certificate or key cannot be used.
    void start();
    // Moves the service to `port`: binds the new port first, then stops the old service.
    // On failure the old service goes on and rpc::RpcError names the port or the file.
    void restart(quint16 port);
    void stop() { m_service.stop(); }
    bool isActive() const { return m_service.isActive(); }
    quint16 port() const { return m_service.port(); }

private:
    TServerClass& m_server;
    TServerMethods1 m_methods;
    WebPage m_webPage;
    rpc::RpcServer m_service;
};

} // namespace qelm
