/*
 * Turns the client address of a daemon connection into text for a method's guard. The length of
 * the address key picks the family: 4 bytes is IPv4 and the size of in6_addr is IPv6.
 */
#include "platform/rpc/server/ConnectionHeaders.h"

#include "platform/rpc/server/Peer.h"

#include <arpa/inet.h>
#include <array>
#include <netinet/in.h>
#include <string>

namespace qelm::rpc {

QString ConnectionHeaders::peerAddress() const {
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(m_connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    const std::string bytes = addressKey(info != nullptr ? info->client_addr : nullptr);
    const int family = bytes.size() == 4                  ? AF_INET
                       : bytes.size() == sizeof(in6_addr) ? AF_INET6
                                                          : AF_UNSPEC;
    std::array<char, INET6_ADDRSTRLEN> text{};
    // A key of any other length, or a failed conversion, gives an empty QString.
    if (family == AF_UNSPEC || inet_ntop(family, bytes.data(), text.data(), text.size()) == nullptr)
        return {};
    return QString::fromLatin1(text.data());
}

} // namespace qelm::rpc
