#pragma once

#include "platform/rpc/server/ListenSocket.h"

#include <chrono>
#include <functional>
#include <sys/socket.h>
#include <thread>

namespace qelm::rpc {

// The door of an HTTPS port: accepts its connections and looks at the first byte each sends.
// A TLS handshake goes on to the HTTP daemon; a plain HTTP request is answered once with a
// short 400 saying that the port speaks HTTPS, and closed (logged at most once a minute).
// Connections that send nothing within `firstByteTime` are closed. Runs on a thread of its
// own from construction to destruction.
class TlsGate {
public:
    // Takes the accepted socket; the receiver owns it from then on (and closes it).
    using HandOver = std::function<void(int fd, const sockaddr* address, socklen_t length)>;

    TlsGate(ListenSocket socket, HandOver handOver, std::chrono::milliseconds firstByteTime);
    // Stops accepting; closes the listening socket and the connections still waiting.
    ~TlsGate();
    TlsGate(const TlsGate&) = delete;
    TlsGate& operator=(const TlsGate&) = delete;

    // What a plain HTTP request on the port is answered.
    static const char kPlainHttpAnswer[];

private:
    void run(const std::stop_token& stop);

    ListenSocket m_socket;
    HandOver m_handOver;
    std::chrono::milliseconds m_firstByteTime;
    int m_wake = -1; // eventfd that ends the thread
    std::jthread m_thread;
};

} // namespace qelm::rpc
