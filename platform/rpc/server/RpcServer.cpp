/*
 * Owns at most one HttpDaemon, built from the method table, resources, limits, TLS settings and
 * refusal report kept here. start builds the new daemon before replacing the old one, and stop or
 * destruction drops it.
 */
#include "platform/rpc/server/RpcServer.h"

#include "platform/rpc/server/HttpDaemon.h"

#include <utility>

namespace qelm::rpc {

RpcServer::RpcServer(const QString& className, std::vector<Method> methods,
                     const ResourceSource* resources)
    : m_methods(className, std::move(methods))
    , m_resources(resources) {
}

RpcServer::~RpcServer() = default;

void RpcServer::start(quint16 port) {
    // Port 0 never matches here, so it always builds a new daemon on a free port.
    if (m_daemon && port != 0 && port == m_daemon->port()) {
        return;
    }
    std::optional<ListenSocket> reserved = std::exchange(m_reserved, std::nullopt);
    // The reserved socket is used when start asks for its port or for 0. Otherwise it is dropped,
    // since the exchange has already emptied m_reserved.
    ListenSocket socket = reserved && (port == 0 || port == reserved->port())
                              ? std::move(*reserved)
                              : ListenSocket::open(port);
    auto next = std::make_unique<HttpDaemon>(std::move(socket), m_methods, m_resources, m_limits,
                                             m_tls, m_refused);
    m_daemon = std::move(next); // the old daemon, if any, stops here
}

void RpcServer::reserve(quint16 port) {
    m_reserved = ListenSocket::open(port);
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
