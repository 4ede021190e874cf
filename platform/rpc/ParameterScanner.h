#pragma once

#include "platform/rpc/Rpc.h"

#include <optional>
#include <string_view>

namespace qelm::rpc::wire {

// Reads the common form of a request body, `{"_parameters":[scalars]}` (other keys with scalar
// values are skipped), in one pass without building any intermediate text. It returns the
// parameters only when the body is valid JSON and they match `types` exactly; for anything
// else (nested values in other keys, a byte-order mark, keys with escapes, any error) it
// returns nothing and the full reader decides, so answers and error texts stay the same.
std::optional<Params> scanParameters(std::string_view body, const std::vector<ValueType>& types);

} // namespace qelm::rpc::wire
