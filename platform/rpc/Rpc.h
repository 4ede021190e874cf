#pragma once

#include "platform/errors/Errors.h"

#include <QString>
#include <functional>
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

struct Method {
    QString name;
    std::vector<ValueType> params; // wire order
    // Runs on a worker thread. A thrown std::exception becomes status 500 {"error": what()};
    // a qelm::Error carries its message().
    std::function<Value(const Params&)> handler;
};

} // namespace qelm::rpc
