#pragma once

#include <QtGlobal>
#include <atomic>
#include <thread>

namespace qelm::test {

// A listening socket on 127.0.0.1 that counts the connections made to it and answers every
// request with "503 Service Unavailable", so a client that tries to reach it fails at once.
// Proves whether a client touched the network at all.
class CountingResponder {
public:
    CountingResponder();
    ~CountingResponder();
    CountingResponder(const CountingResponder&) = delete;
    CountingResponder& operator=(const CountingResponder&) = delete;

    quint16 port() const { return m_port; }
    int connections() const { return m_connections.load(); }

private:
    void serve();

    int m_fd = -1;
    quint16 m_port = 0;
    std::atomic<int> m_connections{0};
    std::thread m_thread;
};

} // namespace qelm::test
