#pragma once

#include "platform/rpc/Rpc.h"

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace qelm::rpc {

// The methods of one remote class: finds a method by request path and runs it, turning
// every outcome into a reply. Read-only after construction, so worker threads share it.
class MethodTable {
public:
    MethodTable(const QString& className, std::vector<Method> methods);

    // The method addressed by "/datasnap/rest/<ClassName>/<method>", or nullptr.
    const Method* find(std::string_view path) const;

    // Reads the parameters from `body` and calls the handler: 200 with the result, 400 when
    // the parameters do not match, the guard's refusal when the method's guard refuses,
    // 500 with the message when the handler throws.
    Reply invoke(const Method& method, std::string_view body,
                 const RequestHeaders& headers = RequestHeaders::none()) const;
    // The first half of invoke(), on the calling thread: a reply when the parameters do not
    // match or the guard refuses; else the call of the method itself, which may be made on
    // another thread while the table lives.
    using Call = std::function<Reply()>;
    using Prepared = std::variant<Reply, Call>;
    Prepared prepare(const Method& method, std::string_view body,
                     const RequestHeaders& headers = RequestHeaders::none()) const;
    // The same for a method answered later: `send` gets the reply once, maybe at once, maybe
    // later from another thread. Returns the answer the call gets when the service lets it
    // go before its time (the method's `released`), when it has one.
    std::optional<Reply>
    invokeDeferred(const Method& method, std::string_view body, std::function<void(Reply)> send,
                   const RequestHeaders& headers = RequestHeaders::none()) const;

private:
    std::string m_prefix;
    std::vector<std::pair<std::string, Method>> m_methods; // UTF-8 name, method
};

} // namespace qelm::rpc
