#pragma once

#include <QByteArray>
#include <QtGlobal>
#include <chrono>
#include <functional>

namespace qelm::test {

// A TCP connection to 127.0.0.1 held open by the test, to send a request piece by piece and
// see whether and how the server ends it. `from` is the loopback address it comes from
// (another 127.x.y.z stands for another host); nullptr lets the system choose.
class RawConnection {
public:
    explicit RawConnection(quint16 port, const char* from = nullptr);
    ~RawConnection();
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    bool connected() const { return m_connected; }
    bool send(const QByteArray& bytes);
    // Ends sending (a FIN), as a client going away does, and keeps reading.
    void finishSending();
    // Drops the connection with a reset (RST), as a client that crashed or lost its network
    // does; nothing is sent or read afterwards.
    void reset();
    // Waits up to `limit` for the server to end the connection; true when it did (with or
    // without an answer), false when it was still open then. Whatever arrived is kept.
    bool endedWithin(std::chrono::milliseconds limit);
    // Reads until `enough` holds for what arrived, the server ends the connection or
    // `limit` passes; returns whether `enough` holds.
    bool receivedWithin(const std::function<bool(const QByteArray&)>& enough,
                        std::chrono::milliseconds limit);
    // What the server sent so far, and forgetting it (for long exchanges).
    const QByteArray& received() const { return m_received; }
    void clearReceived() { m_received.clear(); }

private:
    int m_fd = -1;
    bool m_connected = false;
    QByteArray m_received;
};

} // namespace qelm::test
