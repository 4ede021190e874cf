#include "platform/rpc/server/MethodTable.h"

#include "platform/rpc/RpcLogging.h"
#include "platform/rpc/WireFormat.h"
#include "platform/rpc/server/SharedReplies.h"

#include <cmath>
#include <optional>
#include <stdexcept>
#include <utility>

namespace qelm::rpc {

MethodTable::MethodTable(const QString& className, std::vector<Method> methods)
    : m_prefix("/datasnap/rest/" + className.toStdString() + "/") {
    m_methods.reserve(methods.size());
    for (Method& method : methods) {
        std::string name = method.name.toStdString();
        if (find(m_prefix + name) != nullptr) {
            throw std::invalid_argument("remote method registered twice: " + name);
        }
        m_methods.emplace_back(std::move(name), std::move(method));
    }
}

const Method* MethodTable::find(std::string_view path) const {
    if (!path.starts_with(m_prefix)) {
        return nullptr;
    }
    path.remove_prefix(m_prefix.size());
    for (const auto& [name, method] : m_methods) {
        if (name == path) {
            return &method;
        }
    }
    return nullptr;
}

namespace {

// A warning quotes at most this much of a reason: a request's own text may be in it.
constexpr qsizetype kWarnedReasonChars = 300;

// Runs `call`, turning what it throws into a 500 reply. The reason is also left as a warning
// (quoted, so no control character of a request reaches the server's log as it stands).
template <typename Call> std::optional<Reply> failureOf(const char* what, Call&& call) {
    std::string reason;
    try {
        call();
        return std::nullopt;
    } catch (const InvalidRequest& e) {
        return Reply{400, wire::errorBody(e.message().toStdString())};
    } catch (const StoreUnavailable& e) {
        // Nothing of the call was kept: a later call (or another server) may carry it out.
        qCWarning(lcRpc) << what << "not served:" << e.message().left(kWarnedReasonChars);
        return Reply{503, wire::errorBody(e.message().toStdString())};
    } catch (const Error& e) {
        reason = e.message().toStdString();
    } catch (const std::exception& e) {
        reason = e.what();
    } catch (...) {
        reason = "the remote method failed with an unknown error";
    }
    qCWarning(lcRpc) << what
                     << "failed:" << QString::fromStdString(reason).left(kWarnedReasonChars);
    return Reply{500, wire::errorBody(reason)};
}

// The guard's refusal of the call, if it has a guard and it refuses.
std::optional<Reply> refusalOf(const Method& method, const RequestHeaders& headers,
                               const Params& params) {
    if (!method.guard)
        return std::nullopt;
    std::optional<Reply> refused;
    if (auto failed = failureOf(qUtf8Printable(method.name), [&] {
            if (const std::optional<Refusal> refusal = method.guard(headers, params))
                refused = Reply{refusal->status, wire::errorBody(refusal->message.toStdString())};
        }))
        return failed;
    return refused;
}

class NoHeaders final : public RequestHeaders {
public:
    std::optional<std::string> value(const char* /*name*/) const override { return std::nullopt; }
};

} // namespace

const RequestHeaders& RequestHeaders::none() {
    static const NoHeaders none;
    return none;
}

Reply Responder::resultReply(const Value& value) {
    std::string body;
    if (auto failed = failureOf("a deferred reply", [&] { body = wire::resultBody(value); }))
        return std::move(*failed);
    return {200, std::move(body)};
}

void Responder::error(const QString& message) const {
    m_send({500, wire::errorBody(message.toStdString())});
}

void Responder::share(quint64 key, const std::function<Reply()>& make) const {
    m_send(key == 0 ? make() : SharedReplies::get(key, make));
}

namespace {

thread_local QString t_callerAddress;

// Sets the caller's address for the handlers run meanwhile on this thread.
class CallerScope {
public:
    explicit CallerScope(QString address)
        : m_previous(std::exchange(t_callerAddress, std::move(address))) {}
    ~CallerScope() { t_callerAddress = std::move(m_previous); }
    CallerScope(const CallerScope&) = delete;
    CallerScope& operator=(const CallerScope&) = delete;

private:
    QString m_previous;
};

// The method's handler on its parameters, as a reply.
Reply run(const Method& method, const Params& values, const QString& caller) {
    const CallerScope scope(caller);
    Reply reply;
    if (auto failed = failureOf(qUtf8Printable(method.name),
                                [&] { reply.body = wire::resultBody(method.handler(values)); }))
        return std::move(*failed);
    return reply;
}

// The parameters of the call; a reply instead when they do not match or the guard refuses.
std::variant<Reply, Params> admitted(const Method& method, std::string_view body,
                                     const RequestHeaders& headers) {
    wire::ParsedParams params = wire::readParameters(body, method.params);
    if (!params.error.empty())
        return Reply{400, wire::errorBody(params.error)};
    if (auto refused = refusalOf(method, headers, params.values))
        return std::move(*refused);
    return std::move(params.values);
}

} // namespace

QString callerAddress() {
    return t_callerAddress;
}

Reply MethodTable::invoke(const Method& method, std::string_view body,
                          const RequestHeaders& headers) const {
    auto params = admitted(method, body, headers);
    if (Reply* reply = std::get_if<Reply>(&params))
        return std::move(*reply);
    return run(method, std::get<Params>(params), headers.peerAddress());
}

MethodTable::Prepared MethodTable::prepare(const Method& method, std::string_view body,
                                           const RequestHeaders& headers) const {
    auto params = admitted(method, body, headers);
    if (Reply* reply = std::get_if<Reply>(&params))
        return std::move(*reply);
    // The headers live only as long as this call: the address is taken now.
    return [&method, values = std::move(std::get<Params>(params)), caller = headers.peerAddress()] {
        return run(method, values, caller);
    };
}

std::optional<Reply> MethodTable::invokeDeferred(const Method& method, std::string_view body,
                                                 std::function<void(Reply)> send,
                                                 const RequestHeaders& headers) const {
    auto params = admitted(method, body, headers);
    if (Reply* reply = std::get_if<Reply>(&params)) {
        send(std::move(*reply));
        return std::nullopt;
    }
    // Made before the call: the method may take its parameters' place meanwhile.
    std::optional<Reply> released;
    if (method.released) {
        released = Reply{};
        if (auto failed = failureOf(qUtf8Printable(method.name), [&] {
                released->body = wire::resultBody(method.released(std::get<Params>(params)));
            }))
            released = std::move(*failed);
    }
    const CallerScope scope(headers.peerAddress());
    if (auto failed = failureOf(qUtf8Printable(method.name), [&] {
            method.deferred(std::get<Params>(params), Responder(send));
        })) {
        send(std::move(*failed));
        return std::nullopt;
    }
    return released;
}

} // namespace qelm::rpc
