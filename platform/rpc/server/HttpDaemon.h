#pragma once

#include "platform/rpc/server/ListenSocket.h"
#include "platform/rpc/server/RequestDeadlines.h"
#include "platform/rpc/server/ServiceLimits.h"
#include "platform/rpc/server/TlsCredentials.h"
#include "platform/rpc/server/TlsGate.h"

#include <memory>
#include <optional>

struct MHD_Daemon;

namespace qelm::rpc {

class MethodTable;
class ResourceSource;
struct DaemonContext;

// One running libmicrohttpd daemon answering the calls of a MethodTable on a listening
// socket: epoll with a pool of one worker thread per core, bounded connections, and request
// bodies refused before they are read when they are chunked, compressed, of unknown length
// or too large; requests with a NUL in their path, conflicting lengths or (HTTP/1.1) no Host
// refused; connections per address, request deadlines and the rate of rate-limited methods
// bounded by ServiceLimits. Calls of deferred methods that are not answered at once are suspended:
// they hold their connection but no thread, and do not time out, until their answer comes.
// GET requests for other paths go to the resource source, when there is one.
// With TLS credentials it speaks HTTPS only; a TlsGate accepts the connections then, and
// answers plain HTTP requests 400.
class HttpDaemon {
public:
    // Takes the socket and starts serving at once. `methods` and `resources` must outlive the
    // daemon. Throws RpcError when the daemon cannot start (with TLS: when the library has
    // no TLS, or the certificate and key cannot be used).
    HttpDaemon(ListenSocket socket, const MethodTable& methods,
               const ResourceSource* resources = nullptr, const ServiceLimits& limits = {},
               std::optional<TlsCredentials> tls = std::nullopt, RefusalReport refused = nullptr);
    // Answers the suspended calls 503, stops accepting, waits for the calls in progress,
    // closes every connection and the socket. Answers that come later are dropped.
    ~HttpDaemon();

    HttpDaemon(const HttpDaemon&) = delete;
    HttpDaemon& operator=(const HttpDaemon&) = delete;

    quint16 port() const { return m_port; }

private:
    struct Stop {
        void operator()(MHD_Daemon* daemon) const;
    };

    quint16 m_port;
    // Read by the library while it runs; kept as long as the daemon.
    std::optional<TlsCredentials> m_tls;
    // What the request callbacks see; outlives the daemon.
    std::unique_ptr<DaemonContext> m_context;
    std::unique_ptr<MHD_Daemon, Stop> m_daemon;
    // With TLS: accepts the connections and hands the daemon those that speak TLS. Stopped
    // before the daemon.
    std::unique_ptr<TlsGate> m_gate;
    // Cuts the connections past their request deadline; stopped before the daemon.
    std::optional<RequestDeadlines> m_deadlines;
};

} // namespace qelm::rpc
