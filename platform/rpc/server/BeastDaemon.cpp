// The HTTP daemon on Boost.Beast and Boost.Asio (QELM_HTTP_ENGINE=beast): one io_context
// and thread per core, each connection living on one of them, so that nothing of a
// connection needs a lock. A held call keeps its socket and a few hundred bytes, no thread
// and no buffer; its answer, from any thread, is posted to the connection's io_context.
// HTTPS through GnuTLS (BeastStream), with the same settings as the libmicrohttpd daemon; a
// TlsGate accepts then, as there.
#include "platform/log/WarningThrottle.h"
#include "platform/rpc/RpcLogging.h"
#include "platform/rpc/server/BeastStream.h"
#include "platform/rpc/server/ConnectionAdmission.h"
#include "platform/rpc/server/CrossSiteCheck.h"
#include "platform/rpc/server/GrowingBody.h"
#include "platform/rpc/server/HeldShares.h"
#include "platform/rpc/server/HttpDaemon.h"
#include "platform/rpc/server/MethodTable.h"
#include "platform/rpc/server/RateLimiter.h"
#include "platform/rpc/server/RefusalTexts.h"
#include "platform/rpc/server/ResourceSource.h"
#include "platform/rpc/server/SerialWorker.h"

#include <QLoggingCategory>
#include <algorithm>
#include <arpa/inet.h>
#include <array>
#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/span_body.hpp>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <string_view>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <variant>
#include <vector>

namespace qelm::rpc {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = net::ip::tcp;
// Sockets bound to their worker's io_context, without the polymorphic executor.
using Socket = BeastStream::Socket;

namespace {

constexpr std::uint64_t kMaxBody = 256 * 1024;
// The request head at most: a browser's with a few KiB of cookies fits.
constexpr std::uint32_t kHeaderLimit = 8 * 1024;
// How often connections past their request deadline are looked for.
constexpr std::chrono::milliseconds kDeadlineCheck{100};
// How long a stop waits for the answers to the held calls to be sent.
constexpr std::chrono::milliseconds kDrainTime{1000};
// After a failed accept (out of descriptors), the next try.
constexpr std::chrono::milliseconds kAcceptRetry{100};
// What is read at once of a TLS record that arrives while a call is held.
constexpr std::size_t kHeldReadSize = 4096;

constexpr std::string_view kHeadTooLarge = R"({"error":"the request head is too large"})";
constexpr std::string_view kMalformed = R"({"error":"the request is not well-formed HTTP"})";

using Response = http::response<http::span_body<const char>>;
using RequestParser = http::request_parser<GrowingBody>;

// Every connection costs a descriptor: the soft limit is raised to the hard limit and the
// connection limit kept below it; SIGPIPE is ignored (a write to a closed peer fails
// instead). Done once. Returns the connection limit.
unsigned prepareProcess() {
    static const unsigned limit = [] {
        std::signal(SIGPIPE, SIG_IGN);
        return ConnectionAdmission::processConnections();
    }();
    return limit;
}

// Probes a silent peer, so that a held call of a PC that vanished without closing (power
// lost, cable pulled) ends within about a minute; no delay for small answers.
void tuneSocket(int fd) {
    const int on = 1, idle = 30, interval = 5, probes = 4;
    if (::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0 ||
        ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle) != 0 ||
        ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval) != 0 ||
        ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes) != 0 ||
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0) {
        static std::once_flag said;
        std::call_once(said, [] {
            qCWarning(lcRpcHttp) << "no TCP keep-alive: held calls of PCs that vanish without "
                                    "closing stay to their end:"
                                 << std::strerror(errno);
        });
    }
}

// Whether the socket holds data the service has not read yet.
bool hasUnread(int fd) {
    int unread = 0;
    return ::ioctl(fd, FIONREAD, &unread) == 0 && unread > 0;
}

// The address as bytes (IPv4, also when mapped into IPv6, or IPv6) and as text.
std::string addressKey(const net::ip::address& address) {
    if (address.is_v4()) {
        const auto bytes = address.to_v4().to_bytes();
        return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    const net::ip::address_v6 v6 = address.to_v6();
    const auto bytes = v6.to_bytes();
    if (v6.is_v4_mapped())
        return std::string(reinterpret_cast<const char*>(bytes.data()) + 12, 4);
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

std::string addressText(const net::ip::address& address) {
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        return net::ip::make_address_v4(net::ip::v4_mapped, address.to_v6()).to_string();
    return address.to_string();
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// `text` with its %HH escapes decoded into `out` (others kept as they are), whose memory is
// reused from request to request.
void percentDecode(std::string_view text, std::string& out) {
    out.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        const int high = text[i] == '%' && i + 2 < text.size() ? hexDigit(text[i + 1]) : -1;
        const int low = high >= 0 ? hexDigit(text[i + 2]) : -1;
        if (low >= 0) {
            out.push_back(static_cast<char>(high * 16 + low));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
}

bool equalsNoCase(std::string_view a, std::string_view b) {
    return beast::iequals(a, b);
}

Response makeResponse(unsigned status, std::string_view body, unsigned version, bool keepAlive,
                      std::string_view contentType = "application/json") {
    Response response{static_cast<http::status>(status), version};
    response.body() = http::span_body<const char>::value_type(body.data(), body.size());
    if (!contentType.empty())
        response.set(http::field::content_type, contentType);
    response.keep_alive(keepAlive);
    response.prepare_payload();
    return response;
}

// The bytes of a whole response as the library serializes it: written with one call, and
// shared by every connection given the same answer.
using WireBytes = std::shared_ptr<const std::string>;

WireBytes wireBytes(Response& message) {
    auto bytes = std::make_shared<std::string>();
    http::serializer<false, http::span_body<const char>> serializer{message};
    beast::error_code ec;
    while (!ec && !serializer.is_done()) {
        serializer.next(ec, [&](beast::error_code& failed, const auto& buffers) {
            failed = {};
            std::size_t taken = 0;
            for (const auto buffer : beast::buffers_range_ref(buffers)) {
                bytes->append(static_cast<const char*>(buffer.data()), buffer.size());
                taken += buffer.size();
            }
            serializer.consume(taken);
        });
    }
    return bytes;
}

// A method's reply as response bytes. After a post, thousands of held calls get the same
// answer: each thread keeps its last one and sends it again when the next reply is the same,
// rather than making one per call.
WireBytes replyBytes(Reply reply, unsigned version, bool keepAlive) {
    struct Last {
        unsigned status = 0;
        unsigned version = 0;
        bool keepAlive = false;
        // A shared body is known by its address, another one by its bytes.
        std::shared_ptr<const std::string> shared;
        std::string body;
        WireBytes bytes;
    };
    thread_local Last last;
    const bool sameBody =
        reply.shared ? last.shared == reply.shared : !last.shared && last.body == reply.body;
    if (last.bytes && last.status == reply.status && last.version == version &&
        last.keepAlive == keepAlive && sameBody)
        return last.bytes;
    Response message = makeResponse(reply.status, reply.text(), version, keepAlive);
    WireBytes bytes = wireBytes(message);
    last = Last{reply.status,
                version,
                keepAlive,
                reply.shared,
                reply.shared ? std::string() : std::move(reply.body),
                bytes};
    return bytes;
}

struct Session;

// One call of a deferred method, kept by its responder until it answers, which may be after
// the connection is gone: then the answer is dropped.
struct Held {
    std::mutex mutex;
    // Until answered; a connection that went away leaves nothing to answer.
    std::weak_ptr<Session> session;
    // The connection's io_context, where the answer is sent from.
    net::io_context* io = nullptr;
    std::shared_ptr<HeldShares<Held>> shares;
    // Inside its method: an answer given now is kept for the caller to send.
    bool calling = true;
    bool answered = false;
    std::optional<Reply> early = std::nullopt;
    // A held call's answer when it is let go before its time (its share is taken, or its
    // client is gone); nullopt for a call that is not held.
    std::optional<Reply> released = std::nullopt;

    // From any thread, once; later answers are dropped.
    static void answer(const std::shared_ptr<Held>& call, Reply reply);
    static void release(const std::shared_ptr<Held>& call) {
        if (call->released)
            answer(call, *call->released);
    }
};

// What a stop waits for: the connections still open.
struct OpenCount {
    std::mutex mutex;
    std::condition_variable none;
    std::size_t open = 0;

    void add() {
        const std::lock_guard lock(mutex);
        ++open;
    }
    void remove() {
        const std::lock_guard lock(mutex);
        if (--open == 0)
            none.notify_all();
    }
};

// One thread running one io_context, and the connections that live on it (touched only by
// that thread).
struct Worker {
    Session* sessions = nullptr;
    std::thread thread;
    // Destroyed first, with the handlers that hold the last connections.
    net::io_context io{1};
};

} // namespace

// What the connections share; the daemon's threads end before it.
struct DaemonContext {
    DaemonContext(const MethodTable& methods, const ResourceSource* source,
                  const ServiceLimits& limits, unsigned connections, RefusalReport onRefused)
        : table(methods)
        , resources(source)
        , refused(std::move(onRefused))
        , shares(std::make_shared<HeldShares<Held>>(limits.waitsPerAddress,
                                                    ConnectionAdmission::heldAtMost(connections)))
        , admission(ConnectionAdmission::Limits::ofService(limits, connections))
        , rates(limits.callsPerSecond, limits.callBurst) {}

    const MethodTable& table;
    const ResourceSource* resources;
    const RefusalReport refused;
    std::shared_ptr<HeldShares<Held>> shares;
    ConnectionAdmission admission;
    RateLimiter rates;
    // Runs the serialized methods (posts and deletions: each waits for the disk).
    SerialWorker serial;
    std::atomic<bool> stopping{false};
    OpenCount open;
    // Over HTTPS: the certificate, key and priorities every connection's session gets.
    std::unique_ptr<const GnuTlsServer> tls;
    // Failed handshakes, noted at most once a minute: a peer that fails one after another
    // cannot flood the log.
    WarningThrottle failedHandshakes;
    // Cuts the connections past their request deadline; ends before the admission it uses.
    std::jthread deadlines;
    // Destroyed first: their connections end before what they use.
    std::vector<std::unique_ptr<Worker>> workers;
    std::unique_ptr<tcp::acceptor> acceptor;
    std::unique_ptr<net::steady_timer> acceptRetry;
    // Where the connection being accepted comes from (one accept at a time).
    tcp::endpoint acceptedFrom;
    std::size_t nextWorker = 0;
};

namespace {

// A request's headers, for a method's guard and the cross-site check.
class BeastHeaders final : public RequestHeaders {
public:
    BeastHeaders(const http::fields& fields, const std::string& peer)
        : m_fields(fields)
        , m_peer(peer) {}

    std::optional<std::string> value(const char* name) const override {
        const auto found = m_fields.find(name);
        if (found == m_fields.end())
            return std::nullopt;
        return std::string(found->value());
    }
    QString peerAddress() const override { return QString::fromStdString(m_peer); }

private:
    const http::fields& m_fields;
    const std::string& m_peer;
};

// One TCP connection: reads a request, answers it (at once, or when its held call is
// answered), and reads the next. Lives on its worker's thread only.
struct Session : std::enable_shared_from_this<Session> {
    Session(DaemonContext& daemon, Worker& worker, BeastStream stream, std::string key,
            std::string text, ConnectionAdmission::Connection* admitted)
        : daemon(daemon)
        , worker(worker)
        , stream(std::move(stream))
        , address(std::move(key))
        , peer(std::move(text))
        , admitted(admitted) {
        daemon.open.add();
    }

    ~Session() {
        // Before the socket closes: its number may come back for another connection.
        if (admitted != nullptr)
            daemon.admission.closed(admitted);
        if (listed) {
            (previous != nullptr ? previous->next : worker.sessions) = next;
            if (next != nullptr)
                next->previous = previous;
        }
        daemon.open.remove();
    }

    void start() {
        next = worker.sessions;
        if (next != nullptr)
            next->previous = this;
        worker.sessions = this;
        listed = true;
        tuneSocket(stream.socket().native_handle());
        if (!stream.tls())
            return readHead();
        if (daemon.stopping)
            return close();
        // The request deadline runs from the start: a handshake it cuts fails.
        stream.async_handshake([self = shared_from_this()](beast::error_code ec) {
            if (!ec)
                return self->readHead();
            if (ec != net::error::operation_aborted)
                self->noteFailedHandshake(ec);
            self->close();
        });
    }

    void noteFailedHandshake(beast::error_code ec) {
        if (const std::optional<unsigned> held = daemon.failedHandshakes.pass())
            qCWarning(lcRpcHttp).noquote()
                << QStringLiteral("a TLS handshake with %1 failed: %2 %3")
                       .arg(QString::fromStdString(peer), QString::fromStdString(ec.message()),
                            heldBackNote(*held))
                       .trimmed();
    }

    void readHead() {
        if (daemon.stopping)
            return close();
        version = 11;
        keepAlive = true;
        parser.emplace();
        parser->header_limit(kHeaderLimit);
        // A larger Content-Length fails the head (answered 413).
        parser->body_limit(kMaxBody);
        http::async_read_header(
            stream, buffer, *parser,
            [self = shared_from_this()](beast::error_code ec, std::size_t) { self->onHead(ec); });
    }

    void onHead(beast::error_code ec) {
        if (ec)
            return onReadError(ec);
        const auto& request = parser->get();
        version = request.version();
        keepAlive = request.keep_alive();
        const std::string_view target = request.target();
        const std::string_view rawPath = target.substr(0, target.find('?'));
        if (target.find("%00") != std::string_view::npos)
            return refuse(400, kNulInTarget);
        if (version == 11 && request.find(http::field::host) == request.end())
            return refuse(400, kNoHost);
        if (request.find(http::field::transfer_encoding) != request.end())
            return refuse(411, kChunked);
        if (const auto encoding = request.find(http::field::content_encoding);
            encoding != request.end() && !encoding->value().empty() &&
            !equalsNoCase(encoding->value(), "identity"))
            return refuse(415, kCompressed);
        const std::uint64_t length = parser->content_length().value_or(0);
        const bool post = request.method() == http::verb::post;
        if (!parser->content_length() && post)
            return refuse(411, kNoLength);
        if (length > kMaxBody)
            return refuse(413, kTooLarge);

        percentDecode(rawPath, path);
        method = daemon.table.find(path);
        resource.reset();
        if (method == nullptr) {
            if (request.method() == http::verb::get && daemon.resources != nullptr) {
                const auto tag = request.find(http::field::if_none_match);
                resource = daemon.resources->get(ResourceRequest{
                    path,
                    tag != request.end() ? std::string_view(tag->value()) : std::string_view(),
                    peer});
                if (resource)
                    return readBody();
            }
            return refuse(404, kNotFound);
        }
        if (!post) {
            if (request.method() != http::verb::get)
                return refuse(405, kGetOrPost, method->params.empty() ? "GET, POST" : "POST");
            if (!method->params.empty())
                return refuse(405, kPostOnly, "POST");
        }
        if (method->changesData) {
            if (const auto refusal =
                    crossSiteRefusal(BeastHeaders(request, peer), daemon.tls != nullptr)) {
                qCDebug(lcRpcHttp)
                    << "refused" << method->name << "from another site or with a form body type";
                return refuse(403, *refusal);
            }
        }
        if (method->rateLimited && !daemon.rates.admit(address, std::chrono::steady_clock::now()))
            return refuse(429, kTooManyCalls);
        readBody();
    }

    // The head passed: the body (if any) is read, after a "100 Continue" when the client
    // waits for one.
    void readBody() {
        if (parser->is_done())
            return onRequest();
        const auto& request = parser->get();
        if (request.version() == 11) {
            if (const auto expect = request.find(http::field::expect);
                expect != request.end() && equalsNoCase(expect->value(), "100-continue")) {
                static const WireBytes proceed = [] {
                    // An interim response: no length, no body.
                    Response message{http::status::continue_, 11};
                    return wireBytes(message);
                }();
                writing = proceed;
                return net::async_write(
                    stream, net::buffer(*writing),
                    [self = shared_from_this()](beast::error_code ec, std::size_t) {
                        self->writing.reset();
                        if (ec)
                            return self->close();
                        self->readWholeBody();
                    });
            }
        }
        readWholeBody();
    }

    void readWholeBody() {
        http::async_read(stream, buffer, *parser,
                         [self = shared_from_this()](beast::error_code ec, std::size_t) {
                             if (ec)
                                 return self->onReadError(ec);
                             self->onRequest();
                         });
    }

    void onReadError(beast::error_code ec) {
        if (ec == http::error::header_limit)
            return refuse(431, kHeadTooLarge);
        if (ec == http::error::body_limit)
            return refuse(413, kTooLarge);
        if (ec == http::error::bad_content_length) {
            const auto& request = parser->get();
            if (request.find(http::field::transfer_encoding) != request.end())
                return refuse(411, kChunked);
            if (request.find(http::field::content_length) != request.end())
                return refuse(400, kConflictingLength);
            return refuse(400, kBadLength);
        }
        if (ec == http::error::bad_transfer_encoding)
            return refuse(411, kChunked);
        if (ec.category() == http::make_error_code(http::error::end_of_stream).category() &&
            ec != http::error::end_of_stream && ec != http::error::partial_message)
            return refuse(400, kMalformed);
        close(); // the client closed, the deadline cut it, or the socket failed
    }

    // The whole request is here: from now on no deadline cuts it.
    void onRequest() {
        if (!daemon.admission.requestArrived(admitted))
            return close();
        const auto& request = parser->get();
        if (resource)
            return sendResource(*resource);
        const Method& m = *method;
        const BeastHeaders headers(request, peer);
        if (m.deferred) {
            return startDeferred(true, [&](std::function<void(Reply)> answer) {
                return daemon.table.invokeDeferred(m, request.body(), std::move(answer), headers);
            });
        }
        if (m.serialized) {
            MethodTable::Prepared prepared = daemon.table.prepare(m, request.body(), headers);
            if (Reply* refused = std::get_if<Reply>(&prepared))
                return sendReply(std::move(*refused));
            return startDeferred(false, [&](std::function<void(Reply)> answer) {
                auto call = std::get<MethodTable::Call>(std::move(prepared));
                if (!daemon.serial.post([answer, call = std::move(call)] { answer(call()); }))
                    answer(Reply{503, std::string(kStopping)});
                return std::optional<Reply>();
            });
        }
        sendReply(daemon.table.invoke(m, request.body(), headers));
    }

    // A call answered later: `start` starts it with the function that answers it. Sent at
    // once when it answered at once; else the connection waits, watched for its client
    // going away, until it does. A held call (`heldCall`: not a post waiting for the disk)
    // counts in the shares of its address and of all held calls.
    template <typename Start> void startDeferred(bool heldCall, const Start& start) {
        auto call = std::make_shared<Held>();
        call->session = weak_from_this();
        call->io = &worker.io;
        call->shares = daemon.shares;
        if (daemon.stopping)
            return sendReply(Reply{503, std::string(kStopping)});
        std::optional<Reply> released =
            start([call](Reply reply) { Held::answer(call, std::move(reply)); });
        std::unique_lock lock(call->mutex);
        call->calling = false;
        if (call->early) {
            Reply reply = std::move(*call->early);
            call->early.reset();
            lock.unlock();
            return sendReply(std::move(reply));
        }
        held = call;
        self = shared_from_this(); // kept until answered or gone
        // Parser and read buffer are not needed while held.
        parser.reset();
        if (buffer.size() == 0)
            buffer.shrink_to_fit();
        if (!heldCall) {
            lock.unlock();
            return;
        }
        call->released = released ? std::move(released) : Reply{503, std::string(kBusy)};
        lock.unlock();
        std::vector<std::shared_ptr<Held>> letGo = daemon.shares->hold(address, call);
        for (const std::shared_ptr<Held>& other : letGo)
            Held::release(other);
        watchHangup();
    }

    // Until the answer comes: a client that closes or resets ends its held call (its answer
    // is sent, then the connection closes: Asio reports no second end of stream). A byte the
    // client sends meanwhile is left for the next request. Over TLS the socket's bytes are
    // records: one that arrives is read (a closing alert ends the call too), and its plaintext
    // kept for the next request; plaintext the session holds already is such a request.
    void watchHangup() {
        if (stream.hasPending())
            return;
        stream.socket().async_receive(
            net::buffer(peek), tcp::socket::message_peek,
            [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                if (ec == net::error::operation_aborted)
                    return;
                if (n > 0 && (!self->stream.tls() || !self->held))
                    return;
                if (n > 0)
                    return self->readWhileHeld();
                self->hangUp();
            });
    }

    // Over TLS, a record came while the call is held.
    void readWhileHeld() {
        const BeastStream::Outcome read = stream.readNow(buffer.prepare(kHeldReadSize));
        if (read.again)
            return watchHangup();
        if (!read.error)
            return buffer.commit(read.size);
        hangUp();
    }

    // The client of the held call went away.
    void hangUp() {
        keepAlive = false;
        if (const std::shared_ptr<Held> call = held)
            Held::release(call);
    }

    // On this thread: the held call's answer came.
    void answerHeld(Reply reply) {
        if (!held)
            return;
        held.reset();
        beast::error_code ignored;
        stream.socket().cancel(ignored); // the hangup watch
        const std::shared_ptr<Session> keep = std::move(self);
        if (!stream.socket().is_open())
            return;
        sendReply(std::move(reply));
    }

    void sendReply(Reply reply) { send(replyBytes(std::move(reply), version, keepAlive)); }

    void sendResource(const ResourceReply& reply) {
        Response message = makeResponse(
            reply.status, std::string_view(reply.body.constData(), std::size_t(reply.body.size())),
            version, keepAlive, {});
        for (const auto& [name, value] : reply.headers)
            message.set(name, value);
        send(wireBytes(message));
    }

    // A refusal before the body is read: a connection whose request has a body (or could
    // not be read) closes after it, as the unread body cannot be told from the next request.
    void refuse(unsigned status, std::string_view body, const char* allow = nullptr) {
        const bool bodyUnread = !parser || !parser->is_header_done() || !parser->is_done();
        if (bodyUnread)
            keepAlive = false;
        Response message = makeResponse(status, body, version, keepAlive);
        if (allow != nullptr)
            message.set(http::field::allow, allow);
        send(wireBytes(message));
    }

    void send(WireBytes bytes) {
        writing = std::move(bytes);
        net::async_write(stream, net::buffer(*writing),
                         [self = shared_from_this()](beast::error_code ec, std::size_t) {
                             self->onWritten(ec);
                         });
    }

    void onWritten(beast::error_code ec) {
        writing.reset();
        if (admitted != nullptr)
            daemon.admission.answered(admitted, std::chrono::steady_clock::now());
        if (ec || !keepAlive)
            return close();
        readHead();
    }

    void close() {
        held.reset();
        self.reset();
        if (admitted != nullptr) {
            daemon.admission.closed(admitted);
            admitted = nullptr;
        }
        stream.close();
    }

    DaemonContext& daemon;
    Worker& worker;
    BeastStream stream;
    const std::string address;
    const std::string peer;
    ConnectionAdmission::Connection* admitted;
    beast::flat_buffer buffer;
    std::optional<RequestParser> parser;
    std::string path;
    const Method* method = nullptr;
    std::optional<ResourceReply> resource;
    unsigned version = 11;
    bool keepAlive = true;
    WireBytes writing;
    std::shared_ptr<Held> held;
    std::shared_ptr<Session> self;
    std::array<char, 1> peek{};
    // On the worker's list of connections.
    bool listed = false;
    Session* previous = nullptr;
    Session* next = nullptr;
};

void Held::answer(const std::shared_ptr<Held>& call, Reply reply) {
    std::shared_ptr<Session> session;
    {
        const std::lock_guard lock(call->mutex);
        if (call->answered)
            return;
        call->answered = true;
        if (call->calling) {
            call->early = std::move(reply);
            return;
        }
        session = call->session.lock();
    }
    call->shares->leave(call.get());
    if (session == nullptr)
        return;
    net::post(*call->io, [session = std::move(session), reply = std::move(reply)]() mutable {
        session->answerHeld(std::move(reply));
    });
}

void acceptNext(DaemonContext& daemon);

// A new connection from `key` on socket `fd`: its place in the admission, or null when its
// address holds too many (the caller closes it).
ConnectionAdmission::Connection* admit(DaemonContext& daemon, const std::string& key, int fd) {
    if (!daemon.admission.reserve(key)) {
        if (daemon.refused)
            daemon.refused();
        return nullptr;
    }
    return daemon.admission.opened(key, fd, std::chrono::steady_clock::now());
}

void onAccepted(DaemonContext& daemon, Worker& worker, beast::error_code ec, Socket socket) {
    if (ec == net::error::operation_aborted || daemon.stopping)
        return;
    if (ec) {
        qCWarning(lcRpcHttp) << "a connection could not be accepted:"
                             << QString::fromStdString(ec.message());
        daemon.acceptRetry->expires_after(kAcceptRetry);
        daemon.acceptRetry->async_wait([&daemon](beast::error_code waited) {
            if (!waited)
                acceptNext(daemon);
        });
        return;
    }
    const tcp::endpoint remote = daemon.acceptedFrom;
    acceptNext(daemon);
    std::string key = addressKey(remote.address());
    ConnectionAdmission::Connection* const admitted = admit(daemon, key, socket.native_handle());
    if (admitted == nullptr)
        return;
    auto session =
        std::make_shared<Session>(daemon, worker, BeastStream(std::move(socket)), std::move(key),
                                  addressText(remote.address()), admitted);
    net::post(worker.io, [session = std::move(session)] { session->start(); });
}

// Over HTTPS, on the gate's thread: a connection whose first byte is no plain HTTP request,
// started on the next worker in turn with a TLS session of its own.
void onHandedOver(DaemonContext& daemon, int fd, const sockaddr* address, socklen_t length) {
    tcp::endpoint remote;
    if (length > remote.capacity()) {
        ::close(fd);
        return;
    }
    std::memcpy(remote.data(), address, length);
    remote.resize(length);
    std::string key = addressKey(remote.address());
    ConnectionAdmission::Connection* const admitted = admit(daemon, key, fd);
    if (admitted == nullptr) {
        ::close(fd);
        return;
    }
    Worker& worker = *daemon.workers[daemon.nextWorker++ % daemon.workers.size()];
    net::post(worker.io, [&daemon, &worker, fd, admitted, remote, key = std::move(key)]() mutable {
        Socket socket(worker.io);
        beast::error_code failed;
        socket.assign(remote.protocol(), fd, failed);
        GnuTlsServer::Session tls = failed ? nullptr : daemon.tls->session(fd);
        if (!tls) {
            daemon.admission.closed(admitted);
            if (failed)
                ::close(fd); // else the socket closes it
            return;
        }
        auto session = std::make_shared<Session>(
            daemon, worker, BeastStream(std::move(socket), std::move(tls)), std::move(key),
            addressText(remote.address()), admitted);
        session->start();
    });
}

// Accepts the next connection onto the next worker in turn.
void acceptNext(DaemonContext& daemon) {
    Worker& worker = *daemon.workers[daemon.nextWorker++ % daemon.workers.size()];
    daemon.acceptor->async_accept(worker.io, daemon.acceptedFrom,
                                  [&daemon, &worker](beast::error_code ec, Socket socket) {
                                      onAccepted(daemon, worker, ec, std::move(socket));
                                  });
}

} // namespace

HttpDaemon::HttpDaemon(ListenSocket socket, const MethodTable& methods,
                       const ResourceSource* resources, const ServiceLimits& limits,
                       std::optional<TlsCredentials> tls, RefusalReport refused)
    : m_port(socket.port())
    , m_tls(std::move(tls))
    , m_context(std::make_unique<DaemonContext>(methods, resources, limits, prepareProcess(),
                                                std::move(refused))) {
    DaemonContext& context = *m_context;
    if (m_tls)
        context.tls = std::make_unique<const GnuTlsServer>(*m_tls, m_port);
    const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < threads; ++i)
        context.workers.push_back(std::make_unique<Worker>());
    Worker& first = *context.workers.front();
    context.acceptRetry = std::make_unique<net::steady_timer>(first.io);
    if (!m_tls) {
        beast::error_code ec;
        context.acceptor = std::make_unique<tcp::acceptor>(first.io);
        sockaddr_storage bound{};
        socklen_t length = sizeof bound;
        const int family =
            ::getsockname(socket.fd(), reinterpret_cast<sockaddr*>(&bound), &length) == 0
                ? bound.ss_family
                : AF_INET6;
        context.acceptor->assign(family == AF_INET ? tcp::v4() : tcp::v6(), socket.fd(), ec);
        if (ec)
            throw RpcError(
                QStringLiteral("ポート %1 で HTTP サービスを開始できません").arg(m_port));
        socket.release(); // the acceptor closes it
        acceptNext(context);
    }
    // Over HTTPS the gate accepts, answers plain HTTP requests, and hands on the rest.
    if (m_tls) {
        m_gate = std::make_unique<TlsGate>(
            std::move(socket),
            [&context](int fd, const sockaddr* address, socklen_t length) {
                onHandedOver(context, fd, address, length);
            },
            std::chrono::duration_cast<std::chrono::milliseconds>(limits.requestTime));
    }
    for (auto& worker : context.workers)
        worker->thread = std::thread([io = &worker->io] {
            const auto guard = net::make_work_guard(*io);
            io->run();
        });
    // Connections past their request deadline are shut down; their read then fails and
    // they close.
    context.deadlines = std::jthread([context = m_context.get()](const std::stop_token& stop) {
        std::mutex mutex;
        std::condition_variable_any wake;
        std::unique_lock lock(mutex);
        while (!stop.stop_requested()) {
            wake.wait_for(lock, stop, kDeadlineCheck, [] { return false; });
            context->admission.expire(
                std::chrono::steady_clock::now(), [](int fd) { ::shutdown(fd, SHUT_RDWR); },
                hasUnread);
        }
    });
}

HttpDaemon::~HttpDaemon() {
    DaemonContext& context = *m_context;
    context.stopping = true;
    m_gate.reset();
    net::post(context.workers.front()->io, [&context] {
        beast::error_code ignored;
        if (context.acceptor)
            context.acceptor->close(ignored);
        context.acceptRetry->cancel();
    });
    context.deadlines.request_stop();
    context.deadlines.join();
    // Calls already queued for the serial worker are carried out and answered (a post that
    // is stored is never answered as failed); later ones are answered that the service stops.
    context.serial.finish();
    // Held calls are answered, idle connections closed; the answers get a moment to be sent.
    for (auto& worker : context.workers) {
        net::post(worker->io, [w = worker.get()] {
            std::vector<std::shared_ptr<Session>> sessions;
            for (Session* s = w->sessions; s != nullptr; s = s->next)
                sessions.push_back(s->shared_from_this());
            for (const auto& session : sessions) {
                if (const std::shared_ptr<Held> call = session->held)
                    Held::answer(call, Reply{503, std::string(kStopping)});
                else if (!session->writing)
                    session->close();
            }
        });
    }
    {
        std::unique_lock lock(context.open.mutex);
        context.open.none.wait_for(lock, kDrainTime, [&] { return context.open.open == 0; });
    }
    for (auto& worker : context.workers)
        worker->io.stop();
    for (auto& worker : context.workers)
        worker->thread.join();
    // Connections still open end here, with the handlers that hold them.
    for (auto& worker : context.workers) {
        std::vector<std::shared_ptr<Session>> left;
        for (Session* s = worker->sessions; s != nullptr; s = s->next)
            left.push_back(s->shared_from_this());
        for (const auto& session : left)
            session->self.reset();
    }
    context.acceptRetry.reset();
    context.acceptor.reset();
    context.workers.clear();
}

void HttpDaemon::Stop::operator()(MHD_Daemon* /*daemon*/) const {
}

} // namespace qelm::rpc
