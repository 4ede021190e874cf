/*
 * Builds the pieces the bench tools share to talk HTTP over loopback: identities and poll
 * parameters for simulated PCs, POST requests of remote calls, and the framing of answers. There
 * are two ways to connect. For epoll loops, startConnect hands back a non-blocking socket watched
 * for writing, and finishConnect switches it to reading once it is known to be connected. For
 * blocking calls, connectLoopback pairs with readAnswer. readAnswer and completeAnswer work on a
 * buffer the caller owns, so bytes of a following answer on a kept-alive connection stay there for
 * the next read.
 */
#include "bench/LoopbackHttp.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#ifndef IP_BIND_ADDRESS_NO_PORT
// Supplies the option's number when the system headers do not define it, so the setsockopt below
// compiles.
#define IP_BIND_ADDRESS_NO_PORT 24
#endif

namespace qelm::bench {

// Port and address go in network byte order; INADDR_LOOPBACK is 127.0.0.1.
sockaddr_in loopbackAddress(std::uint16_t port) {
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// Only the soft limit moves, and only up to the hard limit; if getrlimit fails or the limit is
// already at the hard limit, nothing changes.
void raiseDescriptorLimit() {
    rlimit limit = {};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

PcIdentity pcIdentity(int pc) {
    const int a = (pc >> 16) & 0xFF, b = (pc >> 8) & 0xFF, c = pc & 0xFF;
    char mac[32], ip[32], host[32];
    std::snprintf(mac, sizeof mac, "02-00-00-%02X-%02X-%02X", a, b, c);
    std::snprintf(ip, sizeof ip, "10.%d.%d.%d", a, b, c);
    std::snprintf(host, sizeof host, "PC%05d", pc);
    return {mac, ip, host};
}

std::string pollParameters(double since, int pc) {
    const PcIdentity id = pcIdentity(pc);
    char text[256];
    // %.17g prints enough digits for the double to read back as the same value; the identity
    // strings go in unescaped, as they hold only hex digits, dots, digits and letters.
    std::snprintf(text, sizeof text, "%.17g,\"グループＡ\",\"%s\",\"%s\",\"%s\",\"bench\"", since,
                  id.mac.c_str(), id.ip.c_str(), id.host.c_str());
    return text;
}

std::size_t turnOf(std::size_t index, const std::vector<std::uint16_t>& others) {
    // With two other ports, indexes cycle through turns 0,1,2,0,…; index 4 gives turn 1, so
    // portInTurn returns others[0].
    return index % (others.size() + 1);
}

std::uint16_t portInTurn(std::uint16_t first, const std::vector<std::uint16_t>& others,
                         std::size_t index) {
    const std::size_t turn = turnOf(index, others);
    return turn == 0 ? first : others[turn - 1];
}

std::string callRequest(std::uint16_t port, std::string_view method, std::string_view body,
                        bool close) {
    std::string out = "POST /datasnap/rest/TServerMethods1/";
    out += method;
    out += " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
           "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
           (close ? "\r\nConnection: close\r\n\r\n" : "\r\n\r\n");
    out += body;
    return out;
}

std::optional<AnswerFrame> completeAnswer(std::string_view in) {
    // Without the blank line the head is still incomplete, so nullopt tells the caller to read
    // more.
    const std::size_t end = in.find("\r\n\r\n");
    if (end == std::string_view::npos)
        return std::nullopt;
    std::string head(in.substr(0, end));
    // Only the head is lowercased, so header names match in any case while the body stays
    // untouched in `in`.
    std::transform(head.begin(), head.end(), head.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    // Searching with the leading CRLF matches only a header at the start of a line. 17 is the
    // length of "\r\ncontent-length:". strtoul skips the spaces after the colon. With no such
    // header, the body length is 0.
    const std::size_t at = head.find("\r\ncontent-length:");
    const std::size_t length =
        at == std::string::npos ? 0 : std::strtoul(head.c_str() + at + 17, nullptr, 10);
    if (in.size() < end + 4 + length)
        return std::nullopt;
    AnswerFrame frame;
    // In "http/1.1 200 ok" the code starts at offset 9; a head of 12 characters or fewer yields
    // status 0.
    frame.status = head.size() > 12 ? std::atoi(head.c_str() + 9) : 0;
    frame.bodyAt = end + 4;
    frame.end = end + 4 + length;
    frame.closes = head.find("\r\nconnection: close") != std::string::npos;
    return frame;
}

int startConnect(int epoll, std::uint32_t tag, std::uint16_t port, std::uint32_t from,
                 std::string& error) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = "socket: " + std::string(std::strerror(errno));
        return -1;
    }
    const int one = 1;
    // TCP_NODELAY sends small requests at once instead of holding them back for coalescing.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (from != 0) {
        // Many connections to one port from one address would run out of ports.
        setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof one);
        sockaddr_in local = {};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(from);
        // Port 0 together with IP_BIND_ADDRESS_NO_PORT lets the kernel pick the local port at
        // connect time, once the destination is known.
        if (bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
            error = "bind: " + std::string(std::strerror(errno));
            close(fd);
            return -1;
        }
    }
    epoll_event ev = {};
    ev.events = EPOLLOUT;
    ev.data.u32 = tag;
    // The tag comes back in each event's data. The socket turns writable when the connection
    // completes or fails, and finishConnect tells which.
    epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &ev);
    const sockaddr_in server = loopbackAddress(port);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&server), sizeof server) != 0 &&
        errno != EINPROGRESS) {
        error = "connect: " + std::string(std::strerror(errno));
        // On an immediate failure the socket leaves epoll before it is closed.
        epoll_ctl(epoll, EPOLL_CTL_DEL, fd, nullptr);
        close(fd);
        return -1;
    }
    return fd;
}

bool finishConnect(int epoll, int fd, std::uint32_t tag, std::string& error) {
    int failure = 0;
    socklen_t len = sizeof failure;
    // SO_ERROR holds the outcome of the non-blocking connect. On failure the socket stays open and
    // registered, and closing it is left to the caller.
    getsockopt(fd, SOL_SOCKET, SO_ERROR, &failure, &len);
    if (failure != 0) {
        error = "connect: " + std::string(std::strerror(failure));
        return false;
    }
    epoll_event ev = {};
    ev.events = EPOLLIN;
    ev.data.u32 = tag;
    // From now on only readability wakes the loop for this socket, so an always-writable socket no
    // longer spins it.
    epoll_ctl(epoll, EPOLL_CTL_MOD, fd, &ev);
    return true;
}

int connectLoopback(std::uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    const sockaddr_in server = loopbackAddress(port);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&server), sizeof server) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

int readAnswer(int fd, std::string& buffer, std::string* body) {
    for (;;) {
        // An answer already in the buffer from an earlier read is returned without calling recv.
        if (const std::optional<AnswerFrame> frame = completeAnswer(buffer)) {
            if (body != nullptr)
                body->assign(buffer, frame->bodyAt, frame->end - frame->bodyAt);
            // Only the consumed answer is erased, so the start of the next one stays in the
            // buffer.
            buffer.erase(0, frame->end);
            return frame->status;
        }
        char chunk[8192];
        const ssize_t got = recv(fd, chunk, sizeof chunk, 0);
        // Returns 0 when the peer closes, on an error, or on a receive timeout, leaving any
        // partial bytes in the buffer.
        if (got <= 0)
            return 0;
        buffer.append(chunk, std::size_t(got));
    }
}

} // namespace qelm::bench
