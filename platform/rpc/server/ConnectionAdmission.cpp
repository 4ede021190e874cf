/*
 * Follows each connection from reserve() through opened(), requestArrived() and answered() to
 * closed(), counting its open and receiving connections per address under one mutex. While
 * receiving, a connection sits in one of two lists sorted by deadline, chosen by whether its span
 * is shorter than the request time, and also in m_byStart in the order it began. expire() and
 * overdue() only walk the heads of these lists. List nodes move by splice between those lists and
 * each connection's own spare list, so a spell of receiving allocates no nodes.
 */
#include "platform/rpc/server/ConnectionAdmission.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <sys/resource.h>
#include <utility>

namespace qelm::rpc {

namespace {

// Five per cent of the connections, at least 64: 16384 keeps 819, and 1000 keeps 64 because 50 is
// below the floor.
unsigned keptFor(unsigned connections) {
    return std::max(64u, connections / 20);
}

} // namespace

ConnectionAdmission::Limits ConnectionAdmission::Limits::ofService(const ServiceLimits& service,
                                                                   unsigned connections) {
    Limits l;
    l.perAddress = service.connectionsPerAddress;
    l.requestTime = service.requestTime;
    // With 16384 connections: quick is 4096, kept is 819 and few is 819 / 8 = 102. quickTime is
    // not set here and keeps the default of Limits.
    l.quick = std::max(4096u, connections / 4);
    l.connections = connections;
    l.kept = keptFor(connections);
    // An address with this many connections already is left out of the kept share.
    l.few = std::max(1u, l.kept / 8);
    return l;
}

unsigned ConnectionAdmission::processConnections() {
    // Descriptors kept free for the process's own files and sockets.
    constexpr rlim_t kReservedDescriptors = 64;
    constexpr unsigned kMaxConnections = 16384;
    // Computed once, on the first call, so the soft limit is raised at most once per process;
    // later calls return the same number.
    static const unsigned limit = [] {
        rlimit files{};
        if (::getrlimit(RLIMIT_NOFILE, &files) != 0)
            return 1024u - static_cast<unsigned>(kReservedDescriptors);
        if (files.rlim_cur < files.rlim_max) {
            rlimit raised = files;
            raised.rlim_cur = files.rlim_max;
            if (::setrlimit(RLIMIT_NOFILE, &raised) == 0)
                files = raised;
        }
        // The reserve is only subtracted when the soft limit is more than twice it: a limit of
        // 1024 gives 960, and a limit of 100 gives 64.
        const rlim_t available = files.rlim_cur > 2 * kReservedDescriptors
                                     ? files.rlim_cur - kReservedDescriptors
                                     : kReservedDescriptors;
        return static_cast<unsigned>(std::min<rlim_t>(kMaxConnections, available));
    }();
    return limit;
}

unsigned ConnectionAdmission::heldAtMost(unsigned connections) {
    // With 16384 connections, 16384 − 819 = 15565. With 64 or fewer, nothing is left after the
    // kept share, and the result is 1.
    return connections > keptFor(connections) ? connections - keptFor(connections) : 1;
}

// Lives in m_connections, which owns it. Receiving, Answering and Cut decide whether it is in the
// deadline lists and counted in m_receiving.
struct ConnectionAdmission::Connection {
    enum class State { Receiving, Answering, Cut };

    std::string address;
    int fd;
    State state = State::Receiving;
    // When its spell of receiving began, and when it ends.
    Time start;
    Time deadline;
    // Its list of deadlines, and its place in it, while receiving.
    std::list<Connection*>* deadlines = nullptr;
    std::list<Connection*>::iterator place;
    // Its quick time was once made the full time: the service was behind reading it.
    bool spared = false;
    // Its place in m_byStart while receiving and not yet handed on by overdue().
    std::optional<std::list<Connection*>::iterator> startPlace;
    // The list nodes it is not in now, kept for its next spell: every request would
    // otherwise allocate two and free them.
    std::list<Connection*> spare;
};

ConnectionAdmission::Place ConnectionAdmission::enter(std::list<Connection*>& list, Place before,
                                                      Connection& connection) {
    // On a connection's first spell there is no spare node yet, so one is allocated here.
    if (connection.spare.empty())
        return list.insert(before, &connection);
    list.splice(before, connection.spare, connection.spare.begin());
    // The spliced node now sits just before `before`, so its iterator is the one before `before`.
    // List iterators stay valid across splice.
    return std::prev(before);
}

void ConnectionAdmission::leave(std::list<Connection*>& list, Place place) {
    Connection& connection = **place;
    // The node goes to the connection's spare list. `place` stays valid but now points into spare,
    // so it must not be used with `list` again.
    connection.spare.splice(connection.spare.end(), list, place);
}

ConnectionAdmission::ConnectionAdmission(const Limits& limits)
    : m_limits(limits) {
}

ConnectionAdmission::~ConnectionAdmission() = default;

bool ConnectionAdmission::reserve(const std::string& address) {
    const std::lock_guard lock(m_mutex);
    // A place this thread still holds was never claimed by opened(); both of its counts are given
    // back before a new place is taken.
    if (const auto dropped = m_reserved.extract(std::this_thread::get_id()); !dropped.empty()) {
        release(dropped.mapped());
        forget(dropped.mapped());
    }
    // Places reserved but not yet opened count as open, so two threads cannot both take the last
    // place.
    const std::size_t open = m_connections.size() + m_reserved.size();
    unsigned& mine = m_open[address];
    const auto receiving = m_receiving.find(address);
    // The address already has perAddress receiving connections, so this one would be beyond them
    // and would get the quick time.
    const bool quick = m_limits.perAddress != 0 && receiving != m_receiving.end() &&
                       receiving->second >= m_limits.perAddress;
    // Refused when the open connections have reached the limit less the kept share and this
    // address already has `few` open, or when the quick list is full for an address that would
    // need it. With 16384, 819 and 102: once 15565 are open, an address with 102 open is refused,
    // and an address with fewer is still let in.
    if ((m_limits.connections != 0 && open + m_limits.kept >= m_limits.connections &&
         mine >= m_limits.few) ||
        (quick && m_quickByDeadline.size() >= m_limits.quick)) {
        // operator[] above created the entry; it is removed again so that refused addresses leave
        // no zero counts behind.
        if (mine == 0)
            m_open.erase(address);
        return false;
    }
    // Both counts are taken now, so reserve() calls on other threads already see this place.
    ++mine;
    ++m_receiving[address];
    m_reserved.emplace(std::this_thread::get_id(), address);
    return true;
}

unsigned ConnectionAdmission::open(const std::string& address) const {
    const std::lock_guard lock(m_mutex);
    const auto it = m_open.find(address);
    return it == m_open.end() ? 0 : it->second;
}

void ConnectionAdmission::forget(const std::string& address) {
    const auto it = m_open.find(address);
    if (it != m_open.end() && --it->second == 0)
        m_open.erase(it);
}

// The connection is already counted, so `>` is used here where reserve() uses `>=`. With
// perAddress 4, the fifth receiving connection has a count of 5 and gets min(quickTime,
// requestTime).
ConnectionAdmission::Time ConnectionAdmission::deadlineFor(const std::string& address,
                                                           Time now) const {
    const auto it = m_receiving.find(address);
    const bool beyond =
        m_limits.perAddress != 0 && it != m_receiving.end() && it->second > m_limits.perAddress;
    return now +
           (beyond ? std::min(m_limits.quickTime, m_limits.requestTime) : m_limits.requestTime);
}

unsigned ConnectionAdmission::receiving(const std::string& address) const {
    const std::lock_guard lock(m_mutex);
    const auto it = m_receiving.find(address);
    return it == m_receiving.end() ? 0 : it->second;
}

ConnectionAdmission::Connection* ConnectionAdmission::opened(const std::string& address, int fd,
                                                             Time now) {
    // The allocation is done before the lock is taken, which keeps the lock short.
    auto connection = std::make_unique<Connection>();
    connection->address = address;
    connection->fd = fd;
    connection->start = now;
    Connection* const raw = connection.get();
    const std::lock_guard lock(m_mutex);
    const auto reserved = m_reserved.find(std::this_thread::get_id());
    // When this thread holds a place for this address, its counts were taken by reserve().
    // Otherwise the connection is counted here.
    if (reserved != m_reserved.end() && reserved->second == address) {
        m_reserved.erase(reserved);
    } else {
        ++m_receiving[address];
        ++m_open[address];
    }
    // The deadline is set after counting, because deadlineFor() expects the connection to be
    // counted among the receiving ones.
    raw->deadline = deadlineFor(address, now);
    startReceiving(*raw);
    m_connections.emplace(raw, std::move(connection));
    return raw;
}

void ConnectionAdmission::release(const std::string& address) {
    const auto it = m_receiving.find(address);
    if (it != m_receiving.end() && --it->second == 0)
        m_receiving.erase(it);
}

void ConnectionAdmission::startReceiving(Connection& connection) {
    // Deadlines are the time plus one of two fixed spans, each with a list of its own, so a
    // new one nearly always goes last.
    std::list<Connection*>& list = connection.deadline - connection.start < m_limits.requestTime
                                       ? m_quickByDeadline
                                       : m_byDeadline;
    auto it = list.end();
    // Walks back from the end while earlier entries have later deadlines. An equal deadline stays
    // behind the ones already there, so ties keep their arrival order.
    while (it != list.begin() && (*std::prev(it))->deadline > connection.deadline)
        --it;
    connection.deadlines = &list;
    connection.place = enter(list, it, connection);
    // Appended at the end: m_byStart stays in order of start only while callers pass times that do
    // not go back.
    connection.startPlace = enter(m_byStart, m_byStart.end(), connection);
}

void ConnectionAdmission::stopReceiving(Connection& connection) {
    release(connection.address);
    leave(*connection.deadlines, connection.place);
    // Empty when overdue() already handed this spell on and took it out of m_byStart.
    if (connection.startPlace)
        leave(m_byStart, *std::exchange(connection.startPlace, std::nullopt));
}

void ConnectionAdmission::closed(Connection* connection) {
    const std::lock_guard lock(m_mutex);
    // Connections that are Answering or Cut are already out of the lists and the receiving count.
    if (connection->state == Connection::State::Receiving)
        stopReceiving(*connection);
    forget(connection->address);
    // Destroys the Connection, together with its spare nodes; the caller's pointer dangles from
    // here on.
    m_connections.erase(connection);
}

bool ConnectionAdmission::requestArrived(Connection* connection) {
    const std::lock_guard lock(m_mutex);
    // A Cut connection stays Cut and gets false. A second call while it is Answering changes
    // nothing and returns true.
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
    // Counted before deadlineFor(), as in opened(). spared is reset so the new spell may be spared
    // once again.
    ++m_receiving[connection->address];
    connection->start = now;
    connection->spared = false;
    connection->deadline = deadlineFor(connection->address, now);
    startReceiving(*connection);
}

std::size_t ConnectionAdmission::expire(Time now, const std::function<void(int fd)>& cut,
                                        const std::function<bool(int fd)>& unread) {
    const std::lock_guard lock(m_mutex);
    std::size_t count = 0;
    // Only the receiving connections past their deadline are looked at: they lead the lists.
    for (std::list<Connection*>* list : {&m_quickByDeadline, &m_byDeadline}) {
        while (!list->empty() && list->front()->deadline <= now) {
            Connection& connection = *list->front();
            // `unread` may be null, which is the default, and then no connection is spared.
            if (list == &m_quickByDeadline && !connection.spared && unread &&
                unread(connection.fd)) {
                leave(*list, connection.place);
                connection.spared = true;
                // No deadline in m_byDeadline can be later than now plus the request time, so
                // appending keeps that list sorted. The new deadline is after `now`, so the second
                // list's pass in this same call does not cut it.
                connection.deadline = now + m_limits.requestTime;
                connection.deadlines = &m_byDeadline;
                connection.place = enter(m_byDeadline, m_byDeadline.end(), connection);
                continue;
            }
            // Cut, so a later requestArrived() returns false and closed() does not take it out of
            // the lists a second time.
            connection.state = Connection::State::Cut;
            stopReceiving(connection);
            // Called under the mutex, so the connection cannot be closed, and its descriptor
            // reused, while `cut` runs.
            cut(connection.fd);
            ++count;
        }
    }
    return count;
}

std::size_t ConnectionAdmission::overdue(Time now, std::chrono::milliseconds after,
                                         const std::function<void(int fd)>& look) {
    const std::lock_guard lock(m_mutex);
    std::size_t count = 0;
    // The oldest spells lead the list.
    while (!m_byStart.empty() && m_byStart.front()->start + after <= now) {
        Connection& connection = *m_byStart.front();
        leave(m_byStart, m_byStart.begin());
        // Reset so that stopReceiving() does not leave m_byStart again; the connection is handed
        // on once per spell.
        connection.startPlace.reset();
        look(connection.fd);
        ++count;
    }
    return count;
}

} // namespace qelm::rpc
