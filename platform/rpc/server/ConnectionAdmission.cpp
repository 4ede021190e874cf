#include "platform/rpc/server/ConnectionAdmission.h"

#include <iterator>
#include <optional>
#include <utility>

namespace qelm::rpc {

struct ConnectionAdmission::Connection {
    enum class State { Receiving, Answering, Cut };

    std::string address;
    int fd;
    State state = State::Receiving;
    Time deadline;
    // Its place in m_byDeadline while receiving.
    std::list<Connection*>::iterator place;
    // Its place in m_byStart while receiving and not yet handed on by overdue().
    std::optional<std::list<Connection*>::iterator> startPlace;
    // The list nodes it is not in now, kept for its next spell: every request would
    // otherwise allocate two and free them.
    std::list<Connection*> spare;
};

ConnectionAdmission::Place ConnectionAdmission::enter(std::list<Connection*>& list, Place before,
                                                      Connection& connection) {
    if (connection.spare.empty())
        return list.insert(before, &connection);
    list.splice(before, connection.spare, connection.spare.begin());
    return std::prev(before);
}

void ConnectionAdmission::leave(std::list<Connection*>& list, Place place) {
    Connection& connection = **place;
    connection.spare.splice(connection.spare.end(), list, place);
}

ConnectionAdmission::ConnectionAdmission(unsigned perAddress, std::chrono::milliseconds requestTime)
    : m_perAddress(perAddress)
    , m_requestTime(requestTime) {
}

ConnectionAdmission::~ConnectionAdmission() = default;

bool ConnectionAdmission::reserve(const std::string& address) {
    const std::lock_guard lock(m_mutex);
    if (const auto dropped = m_reserved.extract(std::this_thread::get_id()); !dropped.empty())
        release(dropped.mapped());
    unsigned& count = m_receiving[address];
    if (m_perAddress != 0 && count >= m_perAddress)
        return false;
    ++count;
    m_reserved.emplace(std::this_thread::get_id(), address);
    return true;
}

unsigned ConnectionAdmission::receiving(const std::string& address) const {
    const std::lock_guard lock(m_mutex);
    const auto it = m_receiving.find(address);
    return it == m_receiving.end() ? 0 : it->second;
}

ConnectionAdmission::Connection* ConnectionAdmission::opened(const std::string& address, int fd,
                                                             Time now) {
    auto connection = std::make_unique<Connection>(
        Connection{address, fd, Connection::State::Receiving, now + m_requestTime, {}, {}, {}});
    Connection* const raw = connection.get();
    const std::lock_guard lock(m_mutex);
    startReceiving(*raw);
    const auto reserved = m_reserved.find(std::this_thread::get_id());
    if (reserved != m_reserved.end() && reserved->second == address)
        m_reserved.erase(reserved);
    else
        ++m_receiving[address];
    m_connections.emplace(raw, std::move(connection));
    return raw;
}

void ConnectionAdmission::release(const std::string& address) {
    const auto it = m_receiving.find(address);
    if (it != m_receiving.end() && --it->second == 0)
        m_receiving.erase(it);
}

void ConnectionAdmission::startReceiving(Connection& connection) {
    // Deadlines are the time plus a fixed span, so a new one nearly always goes last.
    auto it = m_byDeadline.end();
    while (it != m_byDeadline.begin() && (*std::prev(it))->deadline > connection.deadline)
        --it;
    connection.place = enter(m_byDeadline, it, connection);
    connection.startPlace = enter(m_byStart, m_byStart.end(), connection);
}

void ConnectionAdmission::stopReceiving(Connection& connection) {
    release(connection.address);
    leave(m_byDeadline, connection.place);
    if (connection.startPlace)
        leave(m_byStart, *std::exchange(connection.startPlace, std::nullopt));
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
    startReceiving(*connection);
}

std::size_t ConnectionAdmission::expire(Time now, const std::function<void(int fd)>& cut) {
    const std::lock_guard lock(m_mutex);
    std::size_t count = 0;
    // Only the receiving connections past their deadline are looked at: they lead the list.
    while (!m_byDeadline.empty() && m_byDeadline.front()->deadline <= now) {
        Connection& connection = *m_byDeadline.front();
        connection.state = Connection::State::Cut;
        stopReceiving(connection);
        cut(connection.fd);
        ++count;
    }
    return count;
}

std::size_t ConnectionAdmission::overdue(Time now, std::chrono::milliseconds after,
                                         const std::function<void(int fd)>& look) {
    const std::lock_guard lock(m_mutex);
    std::size_t count = 0;
    // A spell began at its deadline less the request time; the oldest lead the list.
    while (!m_byStart.empty() && m_byStart.front()->deadline - m_requestTime + after <= now) {
        Connection& connection = *m_byStart.front();
        leave(m_byStart, m_byStart.begin());
        connection.startPlace.reset();
        look(connection.fd);
        ++count;
    }
    return count;
}

} // namespace qelm::rpc
