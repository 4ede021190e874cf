/*
 * Helpers the daemon uses for each connection: a byte key for the caller's address, the Peer kept
 * as the connection's socket context, and TCP keep-alive on the connection's socket.
 */
#include "platform/rpc/server/Peer.h"

#include "platform/rpc/RpcLogging.h"

#include <QLoggingCategory>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>

namespace qelm::rpc {

// Takes the raw address bytes and leaves out the port: 4 bytes for IPv4, 16 for IPv6. A null
// address or any other family gives an empty key.
std::string addressKey(const sockaddr* address) {
    if (address == nullptr)
        return {};
    if (address->sa_family == AF_INET) {
        const auto& in = *reinterpret_cast<const sockaddr_in*>(address);
        return std::string(reinterpret_cast<const char*>(&in.sin_addr), sizeof in.sin_addr);
    }
    if (address->sa_family == AF_INET6) {
        const auto& in = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
        const auto* bytes = reinterpret_cast<const char*>(&in);
        // An IPv4 client on the dual-stack socket arrives as ::ffff:a.b.c.d, so its last four
        // bytes give the same key as a plain IPv4 address.
        if (IN6_IS_ADDR_V4MAPPED(&in))
            return std::string(bytes + 12, 4);
        return std::string(bytes, sizeof in);
    }
    return {};
}

// Null when the library gives no info for the connection.
Peer* peerOf(MHD_Connection* connection) {
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    return info != nullptr ? static_cast<Peer*>(info->socket_context) : nullptr;
}

void keepAlive(int fd) {
    // A silent peer is first probed after 30 s idle, then every 5 s, and dropped after 4 missed
    // probes: about 30 + 4×5 = 50 s.
    const int on = 1, idle = 30, interval = 5, probes = 4;
    if (fd < 0 || ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0 ||
        ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle) != 0 ||
        ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval) != 0 ||
        ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes) != 0) {
        // The same for every connection when it fails at all: said once.
        static std::once_flag said;
        std::call_once(said, [] {
            qCWarning(lcRpcHttp) << "no TCP keep-alive: held calls of PCs that vanish without "
                                    "closing stay to their end:"
                                 << std::strerror(errno);
        });
    }
}

} // namespace qelm::rpc
