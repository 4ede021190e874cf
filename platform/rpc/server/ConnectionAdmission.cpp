#include "platform/rpc/server/ConnectionAdmission.h"

namespace qelm::rpc {

struct ConnectionAdmission::Connection {
    enum class State { Receiving, Answering, Cut };

    std::string address;
    int fd;
    State state = State::Receiving;
    Time deadline;
};

ConnectionAdmission::ConnectionAdmission(unsigned perAddress, std::chrono::milliseconds requestTime)
    : m_perAddress(perAddress)
    , m_requestTime(requestTime) {
}

ConnectionAdmission::~ConnectionAdmission() = default;

bool ConnectionAdmission::admits(const std::string& address) const {
    return m_perAddress == 0 || receiving(address) < m_perAddress;
}

unsigned ConnectionAdmission::receiving(const std::string& address) const {
    const std::lock_guard lock(m_mutex);
    const auto it = m_receiving.find(address);
    return it == m_receiving.end() ? 0 : it->second;
}

ConnectionAdmission::Connection* ConnectionAdmission::opened(const std::string& address, int fd,
                                                             Time now) {
    auto connection = std::make_unique<Connection>(
        Connection{address, fd, Connection::State::Receiving, now + m_requestTime});
    Connection* const raw = connection.get();
    const std::lock_guard lock(m_mutex);
    ++m_receiving[address];
    m_connections.emplace(raw, std::move(connection));
    return raw;
}

void ConnectionAdmission::stopReceiving(Connection& connection) {
    const auto it = m_receiving.find(connection.address);
    if (it != m_receiving.end() && --it->second == 0)
        m_receiving.erase(it);
}

void ConnectionAdmission::closed(Connection* connection) {
    const std::lock_guard lock(m_mutex);
    if (connection->state == Connection::State::Receiving)
        stopReceiving(*connection);
    m_connections.erase(connection);
}

bool ConnectionAdmission::requestArrived(Connection* connection) {
    const std::lock_guard lock(m_mutex);
    if (connection->state == Connection::State::Receiving) {
        connection->state = Connection::State::Answering;
        stopReceiving(*connection);
    }
    return connection->state == Connection::State::Answering;
}

void ConnectionAdmission::answered(Connection* connection, Time now) {
    const std::lock_guard lock(m_mutex);
    if (connection->state != Connection::State::Answering)
        return;
    connection->state = Connection::State::Receiving;
    connection->deadline = now + m_requestTime;
    ++m_receiving[connection->address];
}

std::size_t ConnectionAdmission::expire(Time now, const std::function<void(int fd)>& cut) {
    const std::lock_guard lock(m_mutex);
    std::size_t count = 0;
    for (const auto& [key, connection] : m_connections) {
        if (connection->state != Connection::State::Receiving || connection->deadline > now)
            continue;
        connection->state = Connection::State::Cut;
        stopReceiving(*connection);
        cut(connection->fd);
        ++count;
    }
    return count;
}

} // namespace qelm::rpc
