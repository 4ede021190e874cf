#pragma once

#include "platform/rpc/Rpc.h"

#include <string>
#include <string_view>

// JSON forms of calls, results and errors on the wire. The only place that knows JSON, with
// the fast reader of the common request (ParameterScanner.h).
namespace qelm::rpc::wire {

// Parameters read from a request body; `error` is empty when they match the method.
struct ParsedParams {
    Params values;
    std::string error;
};

// Reads `{"_parameters":[p0, p1, ...]}` against the expected types in one pass. An empty
// body, or an object without "_parameters", stands for no parameters; other keys are
// ignored. Int takes JSON integers in the 32-bit range, Double any JSON number, String
// only strings, Bool only true and false.
ParsedParams readParameters(std::string_view body, const std::vector<ValueType>& types);
// The same through the JSON library alone, without the fast reader: what readParameters
// answers when the fast reader declines. The fast reader must agree with it on every body.
ParsedParams readParametersWithLibrary(std::string_view body, const std::vector<ValueType>& types);

// `{"result":[value]}`. Throws std::domain_error for a double that is not finite, since JSON
// has no form for it.
std::string resultBody(const Value& value);

// `{"error":"message"}`; invalid UTF-8 in `message` becomes U+FFFD.
std::string errorBody(std::string_view message);

// Request body `{"_parameters":[...]}`. Throws RpcError for a double that is not finite.
std::string callBody(const Params& params);

// The single result of a 200 reply, of the expected type; throws RpcError otherwise.
Value readResult(std::string_view body, ValueType type);

// The "error" text of an error reply; empty when the body holds none.
QString readError(std::string_view body);

} // namespace qelm::rpc::wire
