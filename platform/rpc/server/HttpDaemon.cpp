#include "platform/rpc/server/HttpDaemon.h"

#include "platform/log/WarningThrottle.h"
#include "platform/rpc/RpcLogging.h"
#include "platform/rpc/server/ConnectionAdmission.h"
#include "platform/rpc/server/ConnectionHeaders.h"
#include "platform/rpc/server/CrossSiteCheck.h"
#include "platform/rpc/server/HangupWatch.h"
#include "platform/rpc/server/HeldShares.h"
#include "platform/rpc/server/MethodTable.h"
#include "platform/rpc/server/RateLimiter.h"
#include "platform/rpc/server/ResourceReplies.h"
#include "platform/rpc/server/SerialWorker.h"
#include "platform/rpc/server/WorkerActivity.h"

#include <QLoggingCategory>
#include <algorithm>
#include <arpa/inet.h>
#include <array>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <microhttpd.h>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <string_view>
#include <strings.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

namespace qelm::rpc {

struct Deferred;

// Calls linked through the calls themselves: entering and leaving allocate nothing, which
// counts when ten thousand held calls are answered at once.
class CallList {
public:
    void insert(Deferred* call);
    // Whether the call was in this list.
    bool erase(Deferred* call);
    bool empty() const { return m_head == nullptr; }
    // Empties the list, giving each call to `visit`.
    template <typename Visit> void drain(const Visit& visit);

private:
    Deferred* m_head = nullptr;
};

// The calls of one daemon that wait for their answer with their connection suspended. Every
// held call passes here several times, from the daemon's threads and from the threads that
// answer it: they are kept in shards by connection, so that those threads seldom queue for
// one lock.
struct Deferrals {
    struct alignas(64) Shard {
        std::mutex mutex;
        bool stopping = false;
        CallList suspended;
        // Calls inside their method right now.
        int calling = 0;
        // Calls resumed with their answer whose reply is not sent yet: a stop waits for them.
        CallList draining;
        std::condition_variable drained;
    };
    static constexpr std::size_t kShards = 16;

    Deferrals(std::size_t heldPerAddress, std::size_t heldInAll)
        : held(heldPerAddress, heldInAll) {}

    Shard& shardOf(const MHD_Connection* connection) {
        // Connections are separate allocations: the bits above the allocator's alignment
        // spread them over the shards.
        const auto at = reinterpret_cast<std::uintptr_t>(connection);
        return shards[((at >> 6) ^ (at >> 12)) % kShards];
    }

    std::array<Shard, kShards> shards;
    // The held calls (not the posts waiting for the disk) by address, within their shares.
    HeldShares<Deferred> held;
};

// One call of a deferred method. The responder keeps it alive until it answers, which may
// be after the connection is gone: then the answer is dropped.
struct Deferred {
    enum class Phase { Calling, Suspended, Answered };

    // Keeps the shard alive as long as the call.
    std::shared_ptr<Deferrals> owner;
    Deferrals::Shard* shard;
    MHD_Connection* connection;
    Phase phase = Phase::Calling;
    std::optional<Reply> reply = std::nullopt;
    // A held call's answer when it is let go before its time (its share is taken, or its
    // client is gone); nullopt for a call that is not held.
    std::optional<Reply> released = std::nullopt;
    // The shard's list the call is in (at most one), under the shard's lock.
    CallList* list = nullptr;
    Deferred* previous = nullptr;
    Deferred* next = nullptr;

    // A call leaves its list before its request ends; this only guards against a list left
    // pointing at a call that is gone.
    ~Deferred() {
        const std::lock_guard lock(shard->mutex);
        if (list != nullptr)
            list->erase(this);
    }

    // From any thread, once; later answers are dropped. A suspended call is resumed, and
    // the daemon then calls onRequest again, which sends the reply.
    static void answer(const std::shared_ptr<Deferred>& call, Reply reply) {
        Deferrals::Shard& shard = *call->shard;
        // Resumed under the lock, so that the daemon's stop never finds it still suspended.
        const std::lock_guard lock(shard.mutex);
        if (call->reply || call->phase == Phase::Answered)
            return;
        call->reply = std::move(reply);
        if (call->phase == Phase::Suspended) {
            call->phase = Phase::Answered;
            shard.suspended.erase(call.get());
            shard.draining.insert(call.get());
            call->owner->held.leave(call.get());
            MHD_resume_connection(call->connection);
        }
    }

    // Answers a held call with its early answer.
    static void release(const std::shared_ptr<Deferred>& call) {
        if (call->released)
            answer(call, *call->released);
    }
};

void CallList::insert(Deferred* call) {
    call->list = this;
    call->previous = nullptr;
    call->next = m_head;
    if (m_head != nullptr)
        m_head->previous = call;
    m_head = call;
}

bool CallList::erase(Deferred* call) {
    if (call->list != this)
        return false;
    (call->previous != nullptr ? call->previous->next : m_head) = call->next;
    if (call->next != nullptr)
        call->next->previous = call->previous;
    call->list = nullptr;
    call->previous = call->next = nullptr;
    return true;
}

template <typename Visit> void CallList::drain(const Visit& visit) {
    while (m_head != nullptr) {
        Deferred* const call = m_head;
        erase(call);
        visit(call);
    }
}

// Connections kept for requests that are not held: 5 % of the connection limit, at least 64.
unsigned keptConnections(unsigned connections) {
    return std::max(64u, connections / 20);
}

ConnectionAdmission::Limits admissionLimits(const ServiceLimits& limits, unsigned connections) {
    ConnectionAdmission::Limits l;
    l.perAddress = limits.connectionsPerAddress;
    l.requestTime = limits.requestTime;
    // A quarter of the connections at most, unless that is fewer than a burst of thousands.
    l.quick = std::max(4096u, connections / 4);
    l.connections = connections;
    l.kept = keptConnections(connections);
    // An address with this many connections already is left out of the kept share.
    l.few = std::max(1u, l.kept / 8);
    return l;
}

struct DaemonContext {
    DaemonContext(const MethodTable& methods, const ResourceSource* source,
                  const ServiceLimits& limits, unsigned connections, bool https,
                  RefusalReport onRefused)
        : table(methods)
        , resources(source)
        , refused(std::move(onRefused))
        , deferrals(std::make_shared<Deferrals>(limits.waitsPerAddress,
                                                connections > keptConnections(connections)
                                                    ? connections - keptConnections(connections)
                                                    : 1))
        , admission(admissionLimits(limits, connections))
        , rates(limits.callsPerSecond, limits.callBurst)
        , tls(https) {}

    const MethodTable& table;
    const ResourceSource* resources;
    const RefusalReport refused;
    std::shared_ptr<Deferrals> deferrals;
    // A held call whose client went away is let go, so that its connection closes.
    HangupWatch hangups{[](const std::shared_ptr<void>& call) {
        Deferred::release(std::static_pointer_cast<Deferred>(call));
    }};
    ConnectionAdmission admission;
    RateLimiter rates;
    // Runs the serialized methods (posts and deletions: each waits for the disk).
    SerialWorker serial;
    WorkerActivity workers;
    // The daemon speaks HTTPS: the origin of its own pages is https://.
    bool tls;
    // The library's own reports, each kind (its format) at most once a minute: a peer that
    // fails TLS handshakes one after another cannot flood the log. The library has a few
    // dozen formats, so the map stays small.
    std::mutex libraryLogMutex;
    std::map<std::string, WarningThrottle> libraryLog;
};

// What the daemon keeps per TCP connection (its socket context).
struct Peer {
    std::string address;
    int fd;
    ConnectionAdmission::Connection* admitted;
    // The request line being read held an escaped NUL ("%00").
    bool nulInTarget = false;
};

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

constexpr std::uint64_t kMaxBody = 256 * 1024;
constexpr std::uint64_t kInitialBodyCapacity = 16 * 1024;
// Idle or slow clients give up their connection after this many seconds.
constexpr unsigned kConnectionTimeoutSeconds = 10;
// Bounds the memory of one connection, and so the size of the request headers (bodies are
// gathered in PendingRequest, outside it). The daemon clears the whole of it after every
// request, so each held call keeps all of it resident: 12 KiB keeps 10,000 held waits well
// under 200 MB and still takes about 5 KiB of headers (a browser with cookies); 8 KiB
// would refuse headers from about 3.5 KiB (docs/PERFORMANCE.md).
constexpr std::size_t kConnectionMemory = std::size_t{QELM_CONNECTION_MEMORY_KIB} * 1024;
// Beyond 10,000 PCs each holding a waiting call, with room for the posts and polls.
constexpr unsigned kMaxConnections = 16384;
// Descriptors kept free for the process's own files and sockets.
constexpr rlim_t kReservedDescriptors = 64;

constexpr std::string_view kChunked =
    R"({"error":"a request body must have a Content-Length; chunked transfer is not accepted"})";
constexpr std::string_view kNoLength = R"({"error":"a POST request must have a Content-Length"})";
constexpr std::string_view kBadLength = R"({"error":"the Content-Length is not a number"})";
constexpr std::string_view kTooLarge =
    R"({"error":"the request body is larger than 262144 bytes"})";
constexpr std::string_view kCompressed =
    R"({"error":"compressed request bodies are not accepted"})";
constexpr std::string_view kNotFound = R"({"error":"no such remote class or method"})";
constexpr std::string_view kPostOnly = R"({"error":"this method takes parameters: use POST"})";
constexpr std::string_view kGetOrPost = R"({"error":"only GET and POST are served"})";
constexpr std::string_view kStopping = R"({"error":"the service is stopping"})";
constexpr std::string_view kBusy = R"({"error":"too many held calls: call again"})";
constexpr std::string_view kNulInTarget = R"({"error":"the request path holds a NUL character"})";
constexpr std::string_view kNoHost = R"({"error":"an HTTP/1.1 request must have a Host header"})";
constexpr std::string_view kConflictingLength =
    R"({"error":"the request has conflicting Content-Length headers"})";
constexpr std::string_view kTooManyCalls =
    R"({"error":"too many calls from this address: try again in a moment"})";
// How often connections past their request deadline, or overdue, are looked for.
constexpr std::chrono::milliseconds kDeadlineCheck{100};
// A connection still waiting for its request this long after it began may hold one that the
// daemon has not seen (nudgeIfUnread).
constexpr std::chrono::milliseconds kOverdueAfter{100};
// ... unless every worker thread has run a callback within this time (WorkerActivity).
constexpr std::chrono::milliseconds kWorkersBusy{20};
// How long a stop waits for the answers to the held calls to be sent.
constexpr std::chrono::milliseconds kDrainTime{1000};

// A call whose body is still arriving, or whose answer is awaited; or a GET of a resource,
// answered once its request is complete.
struct PendingRequest {
    const Method* method;
    std::string body;
    std::shared_ptr<Deferred> deferred = nullptr;
    std::optional<ResourceReply> resource = std::nullopt;
};

struct ResponseDeleter {
    void operator()(MHD_Response* response) const { MHD_destroy_response(response); }
};
using Response = std::unique_ptr<MHD_Response, ResponseDeleter>;

MHD_Result queue(MHD_Connection* connection, unsigned status, const Response& response,
                 const char* allow = nullptr) {
    if (!response) {
        return MHD_NO;
    }
    MHD_add_response_header(response.get(), MHD_HTTP_HEADER_CONTENT_TYPE, "application/json");
    if (allow != nullptr) {
        MHD_add_response_header(response.get(), MHD_HTTP_HEADER_ALLOW, allow);
    }
    return MHD_queue_response(connection, status, response.get());
}

// The bytes of a response: the reply's own body, or the body it shares with other calls.
struct ResponseBody {
    std::string own;
    std::shared_ptr<const std::string> shared;

    const std::string& text() const { return shared ? *shared : own; }
};

// The last reply a worker thread sent, with its response. After a post, thousands of held
// calls get the same answer: the library can send one response to many connections (it
// counts their uses), so the response is made once per thread rather than once per call.
class LastResponse {
public:
    MHD_Response* find(unsigned status, const std::string& body) const {
        if (!m_response || m_status != status)
            return nullptr;
        // A shared body is the same object: its bytes need no comparing.
        const std::string& mine = m_body->text();
        return &mine == &body || mine == body ? m_response.get() : nullptr;
    }
    // Keeps `response`, made from `body`, in place of the last one; the connections still
    // sending the last one keep it alive until they are done.
    void keep(unsigned status, const ResponseBody* body, Response response) {
        m_response = std::move(response);
        m_body = body;
        m_status = status;
    }

private:
    unsigned m_status = 0;
    const ResponseBody* m_body = nullptr; // owned by the response
    Response m_response;
};

// Answers with the reply's body; the response takes it (or its share) and frees it.
MHD_Result send(MHD_Connection* connection, Reply reply) {
    thread_local LastResponse last;
    if (MHD_Response* same = last.find(reply.status, reply.text()))
        return MHD_queue_response(connection, reply.status, same);
    auto body = std::make_unique<ResponseBody>(
        ResponseBody{std::move(reply.body), std::move(reply.shared)});
    const std::string& text = body->text();
    Response response(MHD_create_response_from_buffer_with_free_callback_cls(
        text.size(), const_cast<char*>(text.data()),
        [](void* owned) { delete static_cast<ResponseBody*>(owned); }, body.get()));
    if (!response)
        return MHD_NO;
    const ResponseBody* const kept = body.release();
    const MHD_Result queued = queue(connection, reply.status, response);
    last.keep(reply.status, kept, std::move(response));
    return queued;
}

// Answers with one of the fixed texts above, which live as long as the program.
MHD_Result sendFixed(MHD_Connection* connection, unsigned status, std::string_view body,
                     const char* allow = nullptr) {
    const Response response(MHD_create_response_from_buffer(
        body.size(), const_cast<char*>(body.data()), MHD_RESPMEM_PERSISTENT));
    return queue(connection, status, response, allow);
}

const char* header(MHD_Connection* connection, const char* name) {
    return MHD_lookup_connection_value(connection, MHD_HEADER_KIND, name);
}

// The address a connection comes from, as bytes: IPv4 (also when mapped into IPv6) or IPv6.
std::string addressKey(const sockaddr* address) {
    if (address == nullptr)
        return {};
    if (address->sa_family == AF_INET) {
        const auto& in = *reinterpret_cast<const sockaddr_in*>(address);
        return std::string(reinterpret_cast<const char*>(&in.sin_addr), sizeof in.sin_addr);
    }
    if (address->sa_family == AF_INET6) {
        const auto& in = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
        const auto* bytes = reinterpret_cast<const char*>(&in);
        if (IN6_IS_ADDR_V4MAPPED(&in))
            return std::string(bytes + 12, 4);
        return std::string(bytes, sizeof in);
    }
    return {};
}

Peer* peerOf(MHD_Connection* connection) {
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    return info != nullptr ? static_cast<Peer*>(info->socket_context) : nullptr;
}

// Whether the request carries Content-Length headers that disagree.
bool conflictingLengths(MHD_Connection* connection) {
    struct Seen {
        const char* first = nullptr;
        bool conflict = false;
    } seen;
    MHD_get_connection_values(
        connection, MHD_HEADER_KIND,
        [](void* cls, MHD_ValueKind, const char* key, const char* value) -> MHD_Result {
            auto& s = *static_cast<Seen*>(cls);
            if (::strcasecmp(key, MHD_HTTP_HEADER_CONTENT_LENGTH) != 0 || value == nullptr)
                return MHD_YES;
            if (s.first == nullptr)
                s.first = value;
            else if (std::strcmp(s.first, value) != 0)
                s.conflict = true;
            return s.conflict ? MHD_NO : MHD_YES;
        },
        &seen);
    return seen.conflict;
}

std::optional<std::uint64_t> parseLength(std::string_view text) {
    std::uint64_t length = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), length);
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return length;
}

// First call for a request: only its headers have arrived. Everything that can be refused
// is refused here, before a byte of the body is read.
MHD_Result onHeaders(DaemonContext& daemon, MHD_Connection* connection, const char* url,
                     std::string_view verb, std::string_view version, void** context) {
    const bool post = verb == MHD_HTTP_METHOD_POST;
    Peer* const peer = peerOf(connection);
    if (peer != nullptr && std::exchange(peer->nulInTarget, false)) {
        return sendFixed(connection, MHD_HTTP_BAD_REQUEST, kNulInTarget);
    }
    if (version == MHD_HTTP_VERSION_1_1 && header(connection, MHD_HTTP_HEADER_HOST) == nullptr) {
        return sendFixed(connection, MHD_HTTP_BAD_REQUEST, kNoHost);
    }
    if (conflictingLengths(connection)) {
        return sendFixed(connection, MHD_HTTP_BAD_REQUEST, kConflictingLength);
    }
    if (header(connection, MHD_HTTP_HEADER_TRANSFER_ENCODING) != nullptr) {
        return sendFixed(connection, MHD_HTTP_LENGTH_REQUIRED, kChunked);
    }
    if (const char* encoding = header(connection, MHD_HTTP_HEADER_CONTENT_ENCODING);
        encoding != nullptr && *encoding != '\0' && ::strcasecmp(encoding, "identity") != 0) {
        return sendFixed(connection, MHD_HTTP_UNSUPPORTED_MEDIA_TYPE, kCompressed);
    }
    std::uint64_t length = 0;
    if (const char* text = header(connection, MHD_HTTP_HEADER_CONTENT_LENGTH); text != nullptr) {
        const std::optional<std::uint64_t> parsed = parseLength(text);
        if (!parsed) {
            return sendFixed(connection, MHD_HTTP_BAD_REQUEST, kBadLength);
        }
        length = *parsed;
    } else if (post) {
        return sendFixed(connection, MHD_HTTP_LENGTH_REQUIRED, kNoLength);
    }
    if (length > kMaxBody) {
        return sendFixed(connection, MHD_HTTP_CONTENT_TOO_LARGE, kTooLarge);
    }

    const Method* method = daemon.table.find(url);
    if (method == nullptr) {
        if (verb == MHD_HTTP_METHOD_GET && daemon.resources != nullptr) {
            if (auto resource = daemon.resources->get(resourceRequest(connection, url))) {
                // Sent in the next call, as a method's reply is; freed by onCompleted.
                *context = std::make_unique<PendingRequest>(
                               PendingRequest{nullptr, {}, nullptr, std::move(resource)})
                               .release();
                return MHD_YES;
            }
        }
        return sendFixed(connection, MHD_HTTP_NOT_FOUND, kNotFound);
    }
    if (!post) {
        if (verb != MHD_HTTP_METHOD_GET) {
            return sendFixed(connection, MHD_HTTP_METHOD_NOT_ALLOWED, kGetOrPost,
                             method->params.empty() ? "GET, POST" : "POST");
        }
        if (!method->params.empty()) {
            return sendFixed(connection, MHD_HTTP_METHOD_NOT_ALLOWED, kPostOnly, "POST");
        }
    }
    if (method->changesData) {
        if (const auto refusal = crossSiteRefusal(ConnectionHeaders(connection), daemon.tls)) {
            qCDebug(lcRpcHttp) << "refused" << method->name
                               << "from another site or with a form body type";
            return sendFixed(connection, MHD_HTTP_FORBIDDEN, *refusal);
        }
    }
    if (method->rateLimited && peer != nullptr &&
        !daemon.rates.admit(peer->address, std::chrono::steady_clock::now())) {
        return sendFixed(connection, MHD_HTTP_TOO_MANY_REQUESTS, kTooManyCalls);
    }
    // Even a call without a body is answered in the next call: a reply queued now would make
    // the daemon close the connection, as if a body were left unread.
    auto pending = std::make_unique<PendingRequest>(PendingRequest{method, {}});
    // Memory grows with what arrives, not with what the head announces.
    pending->body.reserve(static_cast<std::size_t>(std::min(length, kInitialBodyCapacity)));
    *context = pending.release(); // freed by onCompleted
    return MHD_YES;
}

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
    return send(connection, std::move(reply));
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
        return reply ? send(connection, std::move(*reply)) : MHD_NO;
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
            return send(connection, std::move(*refused));
        return startDeferred(daemon, connection, *pending, false, [&](Answer answer) {
            auto call = std::get<MethodTable::Call>(std::move(prepared));
            if (!daemon.serial.post([answer, call = std::move(call)] { answer(call()); }))
                answer(Reply{MHD_HTTP_SERVICE_UNAVAILABLE, std::string(kStopping)});
            return std::optional<Reply>();
        });
    }
    return send(connection, table.invoke(method, pending->body, ConnectionHeaders(connection)));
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

// Probes a silent peer, so that a held call of a PC that vanished without closing (power
// lost, cable pulled) ends within about a minute.
void keepAlive(int fd) {
    const int on = 1, idle = 30, interval = 5, probes = 4;
    if (fd < 0 || ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0 ||
        ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle) != 0 ||
        ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval) != 0 ||
        ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes) != 0) {
        // The same for every connection when it fails at all: said once.
        static std::once_flag said;
        std::call_once(said, [] {
            qCWarning(lcRpcHttp) << "no TCP keep-alive: held calls of PCs that vanish without "
                                    "closing stay to their end:"
                                 << std::strerror(errno);
        });
    }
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
        rlimit files{};
        if (::getrlimit(RLIMIT_NOFILE, &files) != 0) {
            return 1024u - static_cast<unsigned>(kReservedDescriptors);
        }
        if (files.rlim_cur < files.rlim_max) {
            rlimit raised = files;
            raised.rlim_cur = files.rlim_max;
            if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) {
                files = raised;
            }
        }
        const rlim_t available = files.rlim_cur > 2 * kReservedDescriptors
                                     ? files.rlim_cur - kReservedDescriptors
                                     : kReservedDescriptors;
        return static_cast<unsigned>(std::min<rlim_t>(kMaxConnections, available));
    }();
    return limit;
}

// libmicrohttpd 0.9.75 can leave requests that have arrived unread for up to its connection
// timeout: when one epoll_wait() returns a full batch of ready sockets, it waits again with
// the timeout it worked out before that batch, and sleeps while those sockets wait in its
// ready list. Telling the socket its low-water mark again makes the kernel signal it
// readable anew, which wakes that thread; a socket with nothing unread is left alone.
// Returns whether it held unread data: then its client has sent, and is not slow to send.
bool nudgeIfUnread(int fd) {
    int unread = 0;
    if (::ioctl(fd, FIONREAD, &unread) != 0 || unread <= 0)
        return false;
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVLOWAT, &one, sizeof one);
    return true;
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
    m_deadlines = std::jthread([context = m_context.get()](const std::stop_token& stop) {
        std::mutex mutex;
        std::condition_variable_any wake;
        std::unique_lock lock(mutex);
        while (!stop.stop_requested()) {
            wake.wait_for(lock, stop, kDeadlineCheck, [] { return false; });
            const auto now = std::chrono::steady_clock::now();
            // One past its quick time whose request waits unread gets the full time instead.
            context->admission.expire(
                now, [](int fd) { ::shutdown(fd, SHUT_RDWR); }, nudgeIfUnread);
            // Busy workers read every request in turn: the overdue ones wait for a later look.
            if (!context->workers.allActiveSince(now - kWorkersBusy))
                context->admission.overdue(now, kOverdueAfter, [](int fd) { nudgeIfUnread(fd); });
        }
    });
}

HttpDaemon::~HttpDaemon() {
    m_context->hangups.stop();
    m_gate.reset();
    m_deadlines.request_stop();
    m_deadlines.join();
    // Calls already queued for the serial worker are carried out and answered (a post that
    // is stored is never answered as failed); later ones are answered that the service stops.
    m_context->serial.finish();
    {
        // The daemon must not stop with a connection suspended: the held calls are answered,
        // and given a moment to be sent, so that their callers hear why.
        Deferrals& deferrals = *m_context->deferrals;
        for (Deferrals::Shard& shard : deferrals.shards) {
            const std::lock_guard lock(shard.mutex);
            shard.stopping = true;
            shard.suspended.drain([&](Deferred* call) {
                call->reply = Reply{MHD_HTTP_SERVICE_UNAVAILABLE, std::string(kStopping)};
                call->phase = Deferred::Phase::Answered;
                shard.draining.insert(call);
                deferrals.held.leave(call);
                MHD_resume_connection(call->connection);
            });
        }
        const auto deadline = std::chrono::steady_clock::now() + kDrainTime;
        for (Deferrals::Shard& shard : deferrals.shards) {
            std::unique_lock lock(shard.mutex);
            shard.drained.wait_until(lock, deadline,
                                     [&] { return shard.draining.empty() && shard.calling == 0; });
            shard.draining.drain([](Deferred*) {});
        }
    }
    m_daemon.reset();
}

QString ConnectionHeaders::peerAddress() const {
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(m_connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    const std::string bytes = addressKey(info != nullptr ? info->client_addr : nullptr);
    const int family = bytes.size() == 4                  ? AF_INET
                       : bytes.size() == sizeof(in6_addr) ? AF_INET6
                                                          : AF_UNSPEC;
    std::array<char, INET6_ADDRSTRLEN> text{};
    if (family == AF_UNSPEC || inet_ntop(family, bytes.data(), text.data(), text.size()) == nullptr)
        return {};
    return QString::fromLatin1(text.data());
}

void HttpDaemon::Stop::operator()(MHD_Daemon* daemon) const {
    MHD_stop_daemon(daemon);
}

} // namespace qelm::rpc
