#pragma once

#include <QtGlobal>
#include <arpa/inet.h>
#include <netinet/in.h>

namespace qelm::test {

// The address of `port` on 127.0.0.1.
inline sockaddr_in loopbackAddress(quint16 port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

} // namespace qelm::test
