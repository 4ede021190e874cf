#pragma once

#include "platform/rpc/server/ConnectionAdmission.h"

#include <microhttpd.h>
#include <string>
#include <sys/socket.h>

namespace qelm::rpc {

// What the daemon keeps per TCP connection (its socket context).
struct Peer {
    std::string address;
    int fd;
    ConnectionAdmission::Connection* admitted;
    // The request line being read held an escaped NUL ("%00").
    bool nulInTarget = false;
};

// The address a connection comes from, as bytes: IPv4 (also when mapped into IPv6) or IPv6.
std::string addressKey(const sockaddr* address);
// The Peer of a connection; nullptr before it has one.
Peer* peerOf(MHD_Connection* connection);
// Probes a silent peer, so that a held call of a PC that vanished without closing (power
// lost, cable pulled) ends within about a minute.
void keepAlive(int fd);

} // namespace qelm::rpc
