#pragma once

#include <QtGlobal>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace qelm::test {

// A hostile server on 127.0.0.1 for a client to be pointed at: it answers the connection
// test, the access check (admitted) and polls (nothing), and every waitMessage at once with
// `recordsPerAnswer` records never given before. Each connection has a thread of its own.
class FloodServer {
public:
    explicit FloodServer(int recordsPerAnswer);
    ~FloodServer();
    FloodServer(const FloodServer&) = delete;
    FloodServer& operator=(const FloodServer&) = delete;

    quint16 port() const { return m_port; }
    // waitMessage calls answered so far.
    int floods() const { return m_floods.load(); }

private:
    void accept();
    void serve(int connection);
    QByteArray answer(const QByteArray& method);

    int m_recordsPerAnswer;
    int m_fd = -1;
    quint16 m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_floods{0};
    std::atomic<int> m_randam{0};
    std::mutex m_mutex; // guards the two below
    std::vector<int> m_connections;
    std::vector<std::thread> m_threads;
    std::thread m_acceptor;
};

} // namespace qelm::test
