#include "platform/rpc/server/RpcServer.h"

#include "platform/rpc/server/HttpDaemon.h"

namespace qelm::rpc {

RpcServer::RpcServer(const QString& className, std::vector<Method> methods,
                     const ResourceSource* resources)
    : m_methods(className, std::move(methods))
    , m_resources(resources) {
}

RpcServer::~RpcServer() = default;

void RpcServer::start(quint16 port) {
    if (m_daemon && port != 0 && port == m_daemon->port()) {
        return;
    }
    auto next =
        std::make_unique<HttpDaemon>(ListenSocket::open(port), m_methods, m_resources, m_tls);
    m_daemon = std::move(next); // the old daemon, if any, stops here
}

void RpcServer::stop() {
    m_daemon.reset();
}

bool RpcServer::isActive() const {
    return m_daemon != nullptr;
}

quint16 RpcServer::port() const {
    return m_daemon ? m_daemon->port() : 0;
}

} // namespace qelm::rpc
