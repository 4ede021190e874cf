#include "platform/rpc/JsonNumber.h"

#include <nlohmann/json.hpp>

namespace qelm::rpc::wire {

char* writeJsonDouble(char* first, char* last, double value) {
    // The library's own formatter, which its dump() calls: the same text without building a
    // json value and a string for each result. It is not part of the library's public
    // interface, so it is called here only, and a test holds its text to dump()'s.
    return nlohmann::detail::to_chars(first, last, value);
}

} // namespace qelm::rpc::wire
