#pragma once

#include "platform/rpc/server/ServiceLimits.h"

#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

namespace qelm::rpc {

// Keeps slow or hoarding clients from starving the service. A connection is "receiving"
// from its opening, and again after each answer, until a whole request (head and body) has
// arrived; while receiving it has a deadline. The first `perAddress` receiving connections
// of an address have the full request time; more are admitted too (a burst of polls from
// the PCs behind one NAT address is answered in full) but must send their request within
// the quick time, as long as there are not `quick` such connections already. Once a request has
// arrived the connection is being answered: it does not expire, so a call held for a minute is
// never cut. A share of the connection limit is kept for addresses with few connections: once the
// open connections reach the rest, an address that already has its few is refused, so that one host
// holding every connection it can get cannot lock the others out. The caller passes the time, so
// tests drive it by hand. Safe for any thread: one mutex guards everything, and expire() and
// overdue() call `cut` and `look` under it, so a connection cannot close (and its descriptor be
// reused) while its socket is handled.
class ConnectionAdmission {
public:
    using Time = std::chrono::steady_clock::time_point;

    struct Connection;

    struct Limits {
        // Receiving connections per address that have the full request time; 0: all.
        unsigned perAddress = 0;
        std::chrono::milliseconds requestTime{10000};
        // The time the receiving connections beyond `perAddress` have, and how many of them
        // there may be in all (what they hold in memory stays bounded); more are refused.
        std::chrono::milliseconds quickTime{3000};
        std::size_t quick = 4096;
        // Open connections at most, and how many of them are kept for addresses with fewer
        // than `few` connections. 0: no limit.
        unsigned connections = 0;
        unsigned kept = 0;
        unsigned few = 1;

        // The limits of a service with `connections` open at most: the per-address share and
        // request time of `service`, a quarter of the connections (at least 4,096) with the
        // quick time, and 5 % of them (at least 64) kept for addresses with few.
        static Limits ofService(const ServiceLimits& service, unsigned connections);
    };
    // The held calls such a service may have at most: the connections but the kept share.
    static unsigned heldAtMost(unsigned connections);
    // The connections this process can hold: every connection costs a descriptor, so the
    // soft limit is raised to the hard limit (once) and the limit kept below it, at most
    // 16,384 (beyond 10,000 PCs each holding a waiting call, with room for posts and polls).
    static unsigned processConnections();

    explicit ConnectionAdmission(const Limits& limits);
    ~ConnectionAdmission();
    ConnectionAdmission(const ConnectionAdmission&) = delete;
    ConnectionAdmission& operator=(const ConnectionAdmission&) = delete;

    // Whether a new connection from `address` may open now; if so, its place is taken at
    // once, so that two threads accepting at the same instant cannot both take the last one.
    // The place is held for the calling thread until it reports the connection opened; a
    // place still held when the same thread reserves again is given back (the connection
    // was dropped before it opened). The daemon accepts and starts a connection in one go on
    // one thread, so at most one place per thread is ever held this way.
    bool reserve(const std::string& address);
    // A connection from `address` on socket `fd` opened: receiving, its deadline set. It takes
    // the place this thread reserved for `address`, or a new one when there is none.
    Connection* opened(const std::string& address, int fd, Time now);
    // The connection closed; the pointer is gone afterwards.
    void closed(Connection* connection);
    // Its whole request has arrived and is being answered. False when it was cut meanwhile:
    // then the request must not be carried out.
    bool requestArrived(Connection* connection);
    // Its answer is sent: it receives the next request, with a new deadline.
    void answered(Connection* connection, Time now);

    // Cuts every receiving connection whose deadline passed: `cut(fd)` for each, once.
    // Returns how many were cut.
    // A connection past its quick time whose socket holds data the service has not read yet
    // (`unread(fd)`) is not slow to send: the service is behind. It gets the full request
    // time from now instead, once.
    std::size_t expire(Time now, const std::function<void(int fd)>& cut,
                       const std::function<bool(int fd)>& unread = nullptr);

    // Hands `look(fd)` each connection that has been receiving for `after` or longer, once
    // in each spell of receiving. Returns how many.
    std::size_t overdue(Time now, std::chrono::milliseconds after,
                        const std::function<void(int fd)>& look);

    // Receiving connections of `address`.
    unsigned receiving(const std::string& address) const;
    // Open connections (and places reserved) of `address`.
    unsigned open(const std::string& address) const;

private:
    // Under the mutex: one receiving connection (or reserved place) of `address` less.
    void release(const std::string& address);
    // Under the mutex: one open connection (or reserved place) of `address` less.
    void forget(const std::string& address);
    // Under the mutex: the deadline of a connection of `address` beginning to receive now
    // (already counted among its receiving ones).
    Time deadlineFor(const std::string& address, Time now) const;
    // Under the mutex: it begins or ends receiving (counted, and placed by its deadline).
    void startReceiving(Connection& connection);
    void stopReceiving(Connection& connection);
    // Under the mutex: puts the connection into `list` before `before`, on a node it kept;
    // takes the node at `place` out of `list` and gives it back to its connection.
    using Place = std::list<Connection*>::iterator;
    static Place enter(std::list<Connection*>& list, Place before, Connection& connection);
    static void leave(std::list<Connection*>& list, Place place);

    const Limits m_limits;
    mutable std::mutex m_mutex;
    std::unordered_map<std::string, unsigned> m_receiving;
    std::unordered_map<std::string, unsigned> m_open;
    // The place each thread reserved and has not yet claimed, by address.
    std::unordered_map<std::thread::id, std::string> m_reserved;
    std::unordered_map<const Connection*, std::unique_ptr<Connection>> m_connections;
    // The receiving connections with the full and with the quick time, each earliest
    // deadline first: expire() looks at those due only.
    std::list<Connection*> m_byDeadline;
    std::list<Connection*> m_quickByDeadline;
    // The receiving connections overdue() has not handed on yet, in the order they began.
    std::list<Connection*> m_byStart;
};

} // namespace qelm::rpc
