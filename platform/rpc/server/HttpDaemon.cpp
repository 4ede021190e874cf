#include "platform/rpc/server/HttpDaemon.h"

#include "platform/rpc/RpcLogging.h"
#include "platform/rpc/server/ConnectionHeaders.h"
#include "platform/rpc/server/DaemonContext.h"
#include "platform/rpc/server/HttpReplies.h"
#include "platform/rpc/server/MethodTable.h"
#include "platform/rpc/server/Peer.h"
#include "platform/rpc/server/RequestHead.h"
#include "platform/rpc/server/ResourceReplies.h"

#include <QLoggingCategory>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <microhttpd.h>
#include <mutex>
#include <optional>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <utility>
#include <vector>

namespace qelm::rpc {
namespace {

// The library's own reports (connections it closes, handshakes that failed, memory it lacks)
// go to our log, each kind at most once a minute with the number held back since.
void logLibraryMessage(void* cls, const char* format, va_list args) {
    auto& daemon = *static_cast<DaemonContext*>(cls);
    std::optional<unsigned> held;
    {
        const std::lock_guard lock(daemon.libraryLogMutex);
        held = daemon.libraryLog.try_emplace(format).first->second.pass();
    }
    if (!held)
        return;
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    QString line = QString::fromLocal8Bit(text).trimmed();
    if (*held > 0)
        line += u' ' + heldBackNote(*held);
    qCWarning(lcRpcHttp).noquote() << line;
}

// Idle or slow clients give up their connection after this many seconds.
constexpr unsigned kConnectionTimeoutSeconds = 10;
// Bounds the memory of one connection, and so the size of the request headers (bodies are
// gathered in PendingRequest, outside it). The daemon clears the whole of it after every
// request, so each held call keeps all of it resident: 12 KiB keeps 10,000 held waits well
// under 200 MB and still takes about 5 KiB of headers (a browser with cookies); 8 KiB
// would refuse headers from about 3.5 KiB (docs/PERFORMANCE.md).
constexpr std::size_t kConnectionMemory = std::size_t{QELM_CONNECTION_MEMORY_KIB} * 1024;

// How long a stop waits for the answers to the held calls to be sent.
constexpr std::chrono::milliseconds kDrainTime{1000};

using Answer = std::function<void(Reply)>;

// The whole body of a call answered later has arrived: `start` starts it with the function
// that answers it. Answered at once when it answered at once; else the connection is
// suspended until it does.
// A template, not a std::function: this runs for every held call.
// A held call (`held`: not a post waiting for the disk) counts in the shares of its address
// and of all held calls, and its socket is watched for its client going away.
template <typename Start>
MHD_Result startDeferred(DaemonContext& daemon, MHD_Connection* connection, PendingRequest& pending,
                         bool held, const Start& start) {
    const std::shared_ptr<Deferrals>& deferrals = daemon.deferrals;
    Deferrals::Shard& shard = deferrals->shardOf(connection);
    auto call = std::make_shared<Deferred>(deferrals, &shard, connection);
    pending.deferred = call;
    {
        const std::lock_guard lock(shard.mutex);
        if (shard.stopping)
            return sendFixed(connection, MHD_HTTP_SERVICE_UNAVAILABLE, kStopping);
        ++shard.calling;
    }
    std::optional<Reply> released =
        start([call](Reply reply) { Deferred::answer(call, std::move(reply)); });
    std::unique_lock lock(shard.mutex);
    --shard.calling;
    if (!call->reply && !shard.stopping) {
        call->phase = Deferred::Phase::Suspended;
        shard.suspended.insert(call.get());
        MHD_suspend_connection(connection);
        const Peer* const peer = held ? peerOf(connection) : nullptr;
        if (peer == nullptr)
            return MHD_YES;
        call->released = released ? std::move(released)
                                  : Reply{MHD_HTTP_SERVICE_UNAVAILABLE, std::string(kBusy)};
        std::vector<std::shared_ptr<Deferred>> letGo = deferrals->held.hold(peer->address, call);
        lock.unlock();
        daemon.hangups.watch(peer->fd, call);
        for (const std::shared_ptr<Deferred>& other : letGo)
            Deferred::release(other);
        return MHD_YES;
    }
    // Answered at once, or the service began to stop meanwhile: a stop waits until this
    // reply is sent (onCompleted).
    Reply reply = call->reply ? std::move(*call->reply)
                              : Reply{MHD_HTTP_SERVICE_UNAVAILABLE, std::string(kStopping)};
    call->reply.reset();
    call->phase = Deferred::Phase::Answered;
    if (shard.stopping) {
        shard.draining.insert(call.get());
        shard.drained.notify_all();
    }
    lock.unlock();
    return sendReply(connection, std::move(reply));
}

MHD_Result onRequest(void* cls, MHD_Connection* connection, const char* url, const char* verb,
                     const char* version, const char* upload, std::size_t* uploadSize,
                     void** context) {
    auto& daemon = *static_cast<DaemonContext*>(cls);
    daemon.workers.stamp(std::chrono::steady_clock::now());
    const MethodTable& table = daemon.table;
    auto* pending = static_cast<PendingRequest*>(*context);
    if (pending == nullptr) {
        return onHeaders(daemon, connection, url, verb, version, context);
    }
    if (*uploadSize != 0) {
        // The length was checked against kMaxBody and the daemon delivers no more than it.
        pending->body.append(upload, *uploadSize);
        *uploadSize = 0;
        return MHD_YES;
    }
    if (pending->resource) {
        return sendResource(connection, *pending->resource);
    }
    if (pending->deferred) {
        // Resumed: the answer has come.
        std::optional<Reply> reply = std::nullopt;
        {
            const std::lock_guard lock(pending->deferred->shard->mutex);
            reply.swap(pending->deferred->reply);
        }
        return reply ? sendReply(connection, std::move(*reply)) : MHD_NO;
    }
    // The whole request is here: from now on no deadline cuts it.
    if (const Peer* peer = peerOf(connection);
        peer != nullptr && !daemon.admission.requestArrived(peer->admitted)) {
        return MHD_NO; // cut by its deadline meanwhile
    }
    const Method& method = *pending->method;
    if (method.deferred) {
        return startDeferred(daemon, connection, *pending, true, [&](Answer answer) {
            return table.invokeDeferred(method, pending->body, std::move(answer),
                                        ConnectionHeaders(connection));
        });
    }
    if (method.serialized) {
        // Parameters and guard here; the method itself on the serial worker.
        MethodTable::Prepared prepared =
            table.prepare(method, pending->body, ConnectionHeaders(connection));
        if (Reply* refused = std::get_if<Reply>(&prepared))
            return sendReply(connection, std::move(*refused));
        return startDeferred(daemon, connection, *pending, false, [&](Answer answer) {
            auto call = std::get<MethodTable::Call>(std::move(prepared));
            if (!daemon.serial.post([answer, call = std::move(call)] { answer(call()); }))
                answer(Reply{MHD_HTTP_SERVICE_UNAVAILABLE, std::string(kStopping)});
            return std::optional<Reply>();
        });
    }
    return sendReply(connection,
                     table.invoke(method, pending->body, ConnectionHeaders(connection)));
}

void onCompleted(void* cls, MHD_Connection* connection, void** context,
                 MHD_RequestTerminationCode code) {
    const std::unique_ptr<PendingRequest> pending(static_cast<PendingRequest*>(*context));
    // A held call's PC that went away ends here too: traced at debug level only.
    if (code != MHD_REQUEST_TERMINATED_COMPLETED_OK)
        qCDebug(lcRpcHttp) << "request ended before its answer was sent, code" << int(code);
    *context = nullptr;
    if (const Peer* peer = peerOf(connection); peer != nullptr) {
        static_cast<DaemonContext*>(cls)->admission.answered(peer->admitted,
                                                             std::chrono::steady_clock::now());
    }
    if (pending && pending->deferred) {
        Deferrals::Shard& shard = *pending->deferred->shard;
        const std::lock_guard lock(shard.mutex);
        if (shard.draining.erase(pending->deferred.get()) && shard.draining.empty())
            shard.drained.notify_all();
    }
}

MHD_Result onAccept(void* cls, const sockaddr* address, socklen_t /*length*/) {
    auto& daemon = *static_cast<DaemonContext*>(cls);
    if (daemon.admission.reserve(addressKey(address)))
        return MHD_YES;
    if (daemon.refused)
        daemon.refused();
    return MHD_NO;
}

// Opening and closing of TCP connections: each gets its Peer and is tracked for admission.
void onConnection(void* cls, MHD_Connection* connection, void** socketContext,
                  MHD_ConnectionNotificationCode code) {
    auto& daemon = *static_cast<DaemonContext*>(cls);
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
        const MHD_ConnectionInfo* address =
            MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
        const MHD_ConnectionInfo* fd =
            MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
        const int socket = fd != nullptr ? fd->connect_fd : -1;
        auto peer = std::make_unique<Peer>(
            Peer{addressKey(address != nullptr ? address->client_addr : nullptr), socket, nullptr});
        peer->admitted =
            daemon.admission.opened(peer->address, socket, std::chrono::steady_clock::now());
        keepAlive(socket);
        *socketContext = peer.release(); // freed when it closes
        return;
    }
    const std::unique_ptr<Peer> peer(static_cast<Peer*>(*socketContext));
    *socketContext = nullptr;
    if (peer) {
        // The library closes the socket after this.
        daemon.hangups.forget(peer->fd);
        daemon.admission.closed(peer->admitted);
    }
}

// Decodes %HH escapes as the daemon does, noting an escaped NUL: the handler sees the path
// only up to it, and must refuse the request instead.
std::size_t onUnescape(void* /*cls*/, MHD_Connection* connection, char* text) {
    if (std::strstr(text, "%00") != nullptr) {
        if (Peer* peer = peerOf(connection))
            peer->nulInTarget = true;
    }
    return MHD_http_unescape(text);
}

// Process-wide set-up, done once: every connection costs a descriptor, so the soft limit is
// raised to the hard limit and the connection limit kept below it; SIGPIPE is ignored where
// the library cannot keep it away from its threads itself. Returns the connection limit.
unsigned prepareProcess() {
    static const unsigned limit = [] {
        if (MHD_is_feature_supported(MHD_FEATURE_AUTOSUPPRESS_SIGPIPE) != MHD_YES) {
            std::signal(SIGPIPE, SIG_IGN);
        }
        return ConnectionAdmission::processConnections();
    }();
    return limit;
}

// The options that depend on the daemon's kind, ended by MHD_OPTION_END, for
// MHD_OPTION_ARRAY: over HTTPS the credentials and priorities (and no listening socket: the
// gate accepts), over HTTP the listening socket.
std::vector<MHD_OptionItem> kindOptions(const std::optional<TlsCredentials>& tls, int listenFd) {
    std::vector<MHD_OptionItem> items;
    if (tls) {
        items.push_back(
            {MHD_OPTION_HTTPS_MEM_CERT, 0, const_cast<char*>(tls->certificatePem.c_str())});
        items.push_back({MHD_OPTION_HTTPS_MEM_KEY, 0, const_cast<char*>(tls->keyPem.c_str())});
        items.push_back(
            {MHD_OPTION_HTTPS_PRIORITIES, 0, const_cast<char*>(tls->priorities.c_str())});
    } else {
        items.push_back({MHD_OPTION_LISTEN_SOCKET, listenFd, nullptr});
    }
    items.push_back({MHD_OPTION_END, 0, nullptr});
    return items;
}

} // namespace

HttpDaemon::HttpDaemon(ListenSocket socket, const MethodTable& methods,
                       const ResourceSource* resources, const ServiceLimits& limits,
                       std::optional<TlsCredentials> tls, RefusalReport refused)
    : m_port(socket.port())
    , m_tls(std::move(tls))
    , m_context(std::make_unique<DaemonContext>(methods, resources, limits, prepareProcess(),
                                                m_tls.has_value(), std::move(refused))) {
    if (m_tls && !TlsCredentials::supported())
        throw RpcError(QStringLiteral("この HTTP ライブラリは TLS に対応していません"));
    const unsigned connections = prepareProcess();
    const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    std::vector<MHD_OptionItem> kindItems = kindOptions(m_tls, socket.fd());
    // Over HTTPS the gate accepts and the daemon only serves what it is handed.
    const bool gated = m_tls.has_value();
    MHD_Daemon* daemon = MHD_start_daemon(
        MHD_USE_EPOLL_INTERNAL_THREAD | MHD_USE_ITC | MHD_ALLOW_SUSPEND_RESUME | MHD_USE_ERROR_LOG |
            (m_tls ? MHD_USE_TLS : 0) | (gated ? MHD_USE_NO_LISTEN_SOCKET : 0),
        gated ? 0 : m_port, &onAccept, m_context.get(), &onRequest, m_context.get(),
        MHD_OPTION_EXTERNAL_LOGGER, &logLibraryMessage, m_context.get(),
        MHD_OPTION_THREAD_POOL_SIZE, threads, MHD_OPTION_CONNECTION_LIMIT, connections,
        MHD_OPTION_CONNECTION_TIMEOUT, kConnectionTimeoutSeconds,
        MHD_OPTION_CONNECTION_MEMORY_LIMIT, kConnectionMemory, MHD_OPTION_NOTIFY_COMPLETED,
        &onCompleted, m_context.get(), MHD_OPTION_NOTIFY_CONNECTION, &onConnection, m_context.get(),
        MHD_OPTION_UNESCAPE_CALLBACK, &onUnescape, nullptr, MHD_OPTION_ARRAY, kindItems.data(),
        MHD_OPTION_END);
    if (daemon == nullptr) {
        // The socket stays ours and closes with it.
        if (m_tls)
            throw RpcError(QStringLiteral("ポート %1 で HTTPS サービスを開始できません: TLS "
                                          "証明書と秘密鍵が使えません（対になっていますか）か、"
                                          "tlsPriorities が正しくありません")
                               .arg(m_port));
        throw RpcError(QStringLiteral("ポート %1 で HTTP サービスを開始できません").arg(m_port));
    }
    m_daemon.reset(daemon);
    if (gated) {
        m_gate = std::make_unique<TlsGate>(
            std::move(socket),
            [daemon](int fd, const sockaddr* address, socklen_t length) {
                // The daemon closes the socket also when it cannot take it.
                if (MHD_add_connection(daemon, fd, address, length) != MHD_YES)
                    qCDebug(lcRpcHttp) << "the HTTPS daemon did not take a connection";
            },
            std::chrono::duration_cast<std::chrono::milliseconds>(limits.requestTime));
    } else {
        socket.release(); // the daemon closes it when it stops
    }
    // Connections past their request deadline are shut down; the daemon then sees them end
    // and closes them.
    m_deadlines.emplace(m_context->admission, m_context->workers);
}

HttpDaemon::~HttpDaemon() {
    m_context->hangups.stop();
    m_gate.reset();
    m_deadlines.reset();
    // Calls already queued for the serial worker are carried out and answered (a post that
    // is stored is never answered as failed); later ones are answered that the service stops.
    m_context->serial.finish();
    // The daemon must not stop with a connection suspended: the held calls are answered,
    // and given a moment to be sent, so that their callers hear why.
    m_context->deferrals->stop(Reply{MHD_HTTP_SERVICE_UNAVAILABLE, std::string(kStopping)},
                               kDrainTime);
    m_daemon.reset();
}

void HttpDaemon::Stop::operator()(MHD_Daemon* daemon) const {
    MHD_stop_daemon(daemon);
}

} // namespace qelm::rpc
