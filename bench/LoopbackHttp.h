#pragma once

#include <cstdint>
#include <netinet/in.h>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qelm::bench {

// What the benchmark tools share to talk HTTP to a server on 127.0.0.1, the only address
// they ever use: requests of remote calls, the framing of answers, blocking calls.

sockaddr_in loopbackAddress(std::uint16_t port);

// Every simulated PC holds a descriptor: raises the soft open-files limit to the hard one.
void raiseDescriptorLimit();

// A simulated PC's own MAC address, IPv4 address and host name, made from its number.
struct PcIdentity {
    std::string mac, ip, host;
};
PcIdentity pcIdentity(int pc);

// The six parameters of a poll (checkMessage and the start of waitMessage), as JSON text
// without brackets: the last time the PC has seen, its group "グループＡ", its identity and
// the sender "bench".
std::string pollParameters(double since, int pc);

// One remote call as an HTTP/1.1 POST with a JSON body; `close` asks the server to close the
// connection after its answer.
std::string callRequest(std::uint16_t port, std::string_view method, std::string_view body,
                        bool close = false);

// One answer at the start of a buffer, once all of it has arrived: its status (0 when the
// status line cannot be read), where its body starts, where it ends (its Content-Length
// counted), and whether the server closes the connection after it.
struct AnswerFrame {
    int status = 0;
    std::size_t bodyAt = 0;
    std::size_t end = 0;
    bool closes = false;
};
std::optional<AnswerFrame> completeAnswer(std::string_view in);

// Non-blocking: a socket (TCP_NODELAY) connecting to the port from source address `from`
// (host order; 0: any), watched by `epoll` for writing under `tag`. -1 on failure, with its
// reason ("socket: ...", "bind: ...", "connect: ...") in `error`.
int startConnect(int epoll, std::uint32_t tag, std::uint16_t port, std::uint32_t from,
                 std::string& error);
// Once such a socket is writable: whether it connected (else the reason in `error`); from
// then on `epoll` watches it for reading.
bool finishConnect(int epoll, int fd, std::uint32_t tag, std::string& error);

// Connections that go to the servers of a cluster in turn: which one connection `index`
// takes (0 for `first`, n for others[n - 1]), and its port.
std::size_t turnOf(std::size_t index, const std::vector<std::uint16_t>& others);
std::uint16_t portInTurn(std::uint16_t first, const std::vector<std::uint16_t>& others,
                         std::size_t index);

// Blocking: a socket connected to the port (TCP_NODELAY), -1 on failure.
int connectLoopback(std::uint16_t port);

// Blocking: reads one answer from `fd`, keeping in `buffer` what arrives after it. Returns its
// status, 0 when the connection fails first; the body goes to `body` when given.
int readAnswer(int fd, std::string& buffer, std::string* body = nullptr);

} // namespace qelm::bench
