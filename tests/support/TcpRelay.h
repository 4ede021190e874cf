#pragma once

#include <QByteArray>
#include <QHash>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace qelm::test {

// A TCP relay on 127.0.0.1 in front of a server port, standing between a client and the
// server in tests. It passes every request on and every answer back, and counts requests by
// method (the last part of the request path). It can also cut the link (every connection is
// closed and new ones are closed at once, until the link is back), answer one method with
// 404 itself as a server without that method does, or take requests in and never answer
// (a server that hangs). Runs on a thread of its own; every member is thread-safe.
class TcpRelay {
public:
    enum class Mode { Forward, Cut, Silent };

    explicit TcpRelay(quint16 upstreamPort);
    ~TcpRelay();
    TcpRelay(const TcpRelay&) = delete;
    TcpRelay& operator=(const TcpRelay&) = delete;

    quint16 port() const { return m_port; }
    // Returns once the relay acts by the mode (a cut link is closed by then).
    void setMode(Mode mode);
    // Requests of this method are answered 404 {"error":"no such remote class or method"}.
    void answerNotFound(const QByteArray& method);
    // Requests seen of the method, whether passed on or answered here.
    int requests(const QByteArray& method) const;
    // Connections closed at once because the link was cut.
    int refusedConnections() const { return m_refused.load(); }

private:
    struct Link {
        int client = -1;
        int upstream = -1;
        QByteArray pending; // from the client, not yet a whole request
    };

    void run();
    void accept();
    // Whole requests in the link's buffer are counted and go on (or are answered here, or
    // dropped while silent); false: the link ended.
    bool passRequests(Link& link);
    static void closeLink(Link& link);
    void wake();

    quint16 m_upstreamPort;
    int m_listener = -1;
    quint16 m_port = 0;
    int m_wake[2] = {-1, -1};
    std::atomic<Mode> m_mode{Mode::Forward};
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_refused{0};
    mutable std::mutex m_mutex; // guards the three below
    QByteArray m_notFound;
    QHash<QByteArray, int> m_requests;
    Mode m_applied = Mode::Forward;
    std::condition_variable m_modeApplied;
    std::vector<Link> m_links; // relay thread only
    std::thread m_thread;
};

} // namespace qelm::test
