#pragma once

#include "platform/errors/Errors.h"

#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace qelm::rpc {

// A value on the wire: Boolean, 32-bit integer, date-time value (double) or text.
using Value = std::variant<bool, qint32, double, QString>;
using Params = std::vector<Value>;
enum class ValueType { Bool, Int, Double, String };

// Raised by RpcServer::start (port cannot be bound) and by every failed RpcConnection call
// (transport failure, status other than 200, unreadable body, connection closed).
class RpcError : public Error {
public:
    using Error::Error;
};

// A call the server answered with a status other than 200 (404: no such method).
class RpcStatusError : public RpcError {
public:
    RpcStatusError(const QString& message, long status)
        : RpcError(message)
        , m_status(status) {}
    long status() const { return m_status; }

private:
    long m_status;
};

// Status and JSON body of one answered call. A reply given to many calls carries its body in
// `shared` instead, so that each call holds it without a copy.
struct Reply {
    unsigned status = 200;
    std::string body;
    std::shared_ptr<const std::string> shared = nullptr;

    const std::string& text() const { return shared ? *shared : body; }
};

// Answers a call that is answered later, once, from any thread.
class Responder {
public:
    explicit Responder(std::function<void(Reply)> send)
        : m_send(std::move(send)) {}
    // 200 {"result":[value]}.
    void result(const Value& value) const { send(resultReply(value)); }
    // 500 {"error":message}.
    void error(const QString& message) const;
    // A reply made beforehand, by resultReply().
    void send(Reply reply) const { m_send(std::move(reply)); }
    // Sends the reply `make` makes, shared with every call answered with the same `key`: it
    // is made by the first of them and handed to the others as it is. A key names what the
    // reply is made from and is never used for other content; 0 shares nothing.
    void share(quint64 key, const std::function<Reply()>& make) const;
    // What result(value) sends: 200 {"result":[value]}, or 500 when it cannot be written.
    static Reply resultReply(const Value& value);

private:
    std::function<void(Reply)> m_send;
};

// The headers of the HTTP request that carries a call, as a method's guard sees them.
class RequestHeaders {
public:
    virtual ~RequestHeaders() = default;
    // The value of the header `name` (matched without regard to case); nullopt when absent.
    virtual std::optional<std::string> value(const char* name) const = 0;
    // The address the request came from, as numeric text; empty when not over the network.
    virtual QString peerAddress() const { return {}; }
    // Headers of a call made without HTTP (tests, in-process callers): none.
    static const RequestHeaders& none();
};

// The address (numeric text) that the call whose handler runs on this thread came from;
// empty outside a handler and for a call made without HTTP. Set for the handler and for the
// first, synchronous part of a deferred handler.
QString callerAddress();

// A call that a guard turns away: answered with `status` and {"error": message}.
struct Refusal {
    unsigned status = 403;
    QString message;
};

struct Method {
    QString name;
    std::vector<ValueType> params; // wire order
    // Runs on a worker thread. A thrown std::exception becomes status 500 {"error": what()};
    // a qelm::Error carries its message().
    std::function<Value(const Params&)> handler;
    // Set instead of `handler` for a call that may be answered later (a held wait): it gets
    // the responder and answers through it, at once or from another thread; the connection
    // waits without holding a worker thread. It may throw only before it answers.
    std::function<void(const Params&, Responder)> deferred = nullptr;
    // When set, runs before the method with its parameters and the request's headers; a
    // refusal answers the call instead, and the method does not run.
    std::function<std::optional<Refusal>(const RequestHeaders&, const Params&)> guard = nullptr;
    // Calls per address are limited (ServiceLimits): for the calls that write.
    bool rateLimited = false;
    // The handler waits for the disk: the service runs these calls one at a time on a
    // thread of their own, in the order they arrive, so that they never hold up the other
    // calls' worker threads.
    bool serialized = false;
    // The call changes stored data: refused (403) when a browser sends it from another
    // site's page, or with a body type a form can send (CrossSiteCheck).
    bool changesData = false;
    // For a held call: the answer it gets when the service lets it go before its time (its
    // address holds too many, or its client is gone), so that the client calls again.
    std::function<Value(const Params&)> released = nullptr;
};

} // namespace qelm::rpc
