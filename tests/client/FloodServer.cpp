/*
 * Serves the client's HTTP calls on loopback: the constructor listens and starts an acceptor
 * thread, which gives each connection a thread running serve. serve splits the kept-alive stream
 * into requests by head and Content-Length and answers each through answer, by the method named in
 * the last path segment. The destructor stops the acceptor first, then shuts every connection down
 * so each serving thread leaves its recv and can be joined. The connection list and threads share
 * one mutex; the counters are atomic.
 */
#include "tests/client/FloodServer.h"

#include "platform/datetime/DateTime.h"
#include "tests/support/Loopback.h"

#include <QByteArray>
#include <sys/socket.h>
#include <unistd.h>

namespace qelm::test {
namespace {

QByteArray jsonResult(const QByteArray& value) {
    // The value becomes the only element of the result array.
    return "{\"result\":[" + value + "]}";
}

bool sendAll(int fd, const QByteArray& bytes) {
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        // send may take only part of the bytes, so it loops; MSG_NOSIGNAL turns a closed peer into
        // an error return rather than SIGPIPE.
        const ssize_t n = ::send(fd, bytes.constData() + sent,
                                 static_cast<size_t>(bytes.size() - sent), MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += n;
    }
    return true;
}

} // namespace

FloodServer::FloodServer(int recordsPerAnswer)
    : m_recordsPerAnswer(recordsPerAnswer) {
    m_fd = listenOnLoopback(m_port, 16);
    // Without a listening socket no acceptor starts, and the destructor skips the join.
    if (m_fd >= 0)
        m_acceptor = std::thread([this] { accept(); });
}

FloodServer::~FloodServer() {
    // The flag is set before the shutdown, so the accept that the shutdown wakes sees it and
    // returns.
    m_stop = true;
    ::shutdown(m_fd, SHUT_RDWR);
    if (m_acceptor.joinable())
        m_acceptor.join();
    {
        const std::lock_guard lock(m_mutex);
        // shutdown rather than close: each serving thread still owns its descriptor and closes it
        // itself once recv returns.
        for (const int c : m_connections)
            ::shutdown(c, SHUT_RDWR);
    }
    for (std::thread& t : m_threads)
        t.join();
    if (m_fd >= 0)
        ::close(m_fd);
}

void FloodServer::accept() {
    for (;;) {
        const int c = ::accept(m_fd, nullptr, nullptr);
        if (c < 0 || m_stop)
            return;
        const std::lock_guard lock(m_mutex);
        m_connections.push_back(c);
        m_threads.emplace_back([this, c] { serve(c); });
    }
}

// HTTP/1.1 with kept connections: a head, then a body of its Content-Length.
void FloodServer::serve(int c) {
    QByteArray pending;
    char buffer[8192];
    for (;;) {
        const qsizetype headEnd = pending.indexOf("\r\n\r\n");
        if (headEnd < 0) {
            const ssize_t n = ::recv(c, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            pending.append(buffer, n);
            continue;
        }
        const QByteArray head = pending.left(headEnd).toLower();
        qsizetype length = 0;
        if (const qsizetype at = head.indexOf("content-length:"); at >= 0)
            length = head.mid(at + 15, head.indexOf('\r', at) - at - 15).trimmed().toLongLong();
        // Sent only while no body byte has arrived, so a client waiting for it goes on.
        if (head.contains("expect: 100-continue") && pending.size() == headEnd + 4)
            sendAll(c, "HTTP/1.1 100 Continue\r\n\r\n");
        if (pending.size() < headEnd + 4 + length) {
            const ssize_t n = ::recv(c, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            pending.append(buffer, n);
            continue;
        }
        const QByteArray requestLine = pending.left(pending.indexOf("\r\n"));
        // Drops just this request, so bytes of a following one stay pending.
        pending.remove(0, headEnd + 4 + length);
        const QByteArray path = requestLine.split(' ').value(1);
        // The method is the path's last segment: "/x/waitMessage" gives waitMessage.
        const QByteArray body = answer(path.mid(path.lastIndexOf('/') + 1));
        if (!sendAll(c, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                            QByteArray::number(body.size()) + "\r\n\r\n" + body))
            break;
    }
    ::close(c);
}

QByteArray FloodServer::answer(const QByteArray& method) {
    const QString now = datetime::format(SystemClock::instance().nowValue());
    if (method == "getDateTime")
        return jsonResult('"' + (now + QStringLiteral(".000")).toUtf8() + '"');
    if (method == "pcCheck")
        return jsonResult("3");
    if (method == "ackMessage")
        return jsonResult("true");
    if (method != "waitMessage")
        return jsonResult("\"\"");
    ++m_floods;
    QByteArray lines = "cursor=flood";
    for (int i = 0; i < m_recordsPerAnswer; ++i) {
        // Incremented atomically, so records stay distinct across connections; randam % 16 fills
        // the level field with 0 to 15.
        const int randam = ++m_randam;
        // Backslash escapes inside the JSON string, which decode to CR LF between lines and tabs
        // between fields.
        lines += "\\r\\n\xe2\x96\xa0\\t" + now.toUtf8() + "\\t1\\tflood " +
                 QByteArray::number(randam) + "\\t\\t\\t" + QByteArray::number(randam % 16) +
                 "\\t" + QByteArray::number(randam) + "\\tPC\\t00-00-00-00-00-01\\t10.0.0.1\\tx";
    }
    return jsonResult('"' + lines + '"');
}

} // namespace qelm::test
