// The wire's readers. A request body is read by the fast reader and by the JSON library's
// reader, which must agree wherever the fast reader answers; what is read must survive being
// written as a call again; a reply body is read back from the result written for it.
//
// Input: the parameter types, one letter each (b Boolean, i integer, d number, s text), on
// a first line of at most 16 bytes, then the body. Without such a line the method takes none.
#include "platform/rpc/ParameterScanner.h"
#include "platform/rpc/WireFormat.h"
#include "tests/fuzz/Fuzz.h"

#include <bit>
#include <nlohmann/json.hpp>

namespace {

using namespace qelm::rpc;

constexpr std::size_t kMaxTypes = 16;

ValueType typeOfLetter(char letter) {
    switch (letter) {
    case 'b':
        return ValueType::Bool;
    case 'i':
        return ValueType::Int;
    case 'd':
        return ValueType::Double;
    case 's':
        return ValueType::String;
    }
    return static_cast<ValueType>(static_cast<unsigned char>(letter) % 4);
}

// Equal to the bit, so that 0 and -0 differ.
bool same(const Value& a, const Value& b) {
    if (a.index() != b.index()) {
        return false;
    }
    if (const double* x = std::get_if<double>(&a)) {
        return std::bit_cast<quint64>(*x) == std::bit_cast<quint64>(std::get<double>(b));
    }
    return a == b;
}

bool same(const Params& a, const Params& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const Value& x, const Value& y) { return same(x, y); });
}

ValueType typeOf(const Value& value) {
    return std::visit(
        [](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, bool>) {
                return ValueType::Bool;
            } else if constexpr (std::is_same_v<T, qint32>) {
                return ValueType::Int;
            } else if constexpr (std::is_same_v<T, double>) {
                return ValueType::Double;
            } else {
                return ValueType::String;
            }
        },
        value);
}

void checkRequest(std::string_view body, const std::vector<ValueType>& types) {
    const wire::ParsedParams full = wire::readParametersWithLibrary(body, types);
    FUZZ_CHECK(full.error.empty() ? full.values.size() == types.size() : full.values.empty());
    if (const std::optional<Params> fast = wire::scanParameters(body, types)) {
        FUZZ_CHECK(full.error.empty());
        FUZZ_CHECK(same(*fast, full.values));
    }
    if (!full.error.empty()) {
        return;
    }
    // The client writes what the server read; the server reads the same again.
    const std::string again = wire::callBody(full.values);
    const wire::ParsedParams reread = wire::readParameters(again, types);
    FUZZ_CHECK(reread.error.empty());
    FUZZ_CHECK(same(reread.values, full.values));

    for (const Value& value : full.values) {
        // The result as the server writes it, byte for byte as the library writes it, and
        // read back by the client.
        const std::string result = wire::resultBody(value);
        if (const QString* text = std::get_if<QString>(&value)) {
            nlohmann::json document;
            document["result"] = nlohmann::json::array({text->toStdString()});
            FUZZ_CHECK(result ==
                       document.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
        }
        FUZZ_CHECK(same(wire::readResult(result, typeOf(value)), value));
    }
}

// A reply may be anything: reading it either gives a value of the asked type or throws
// RpcError.
void checkReply(std::string_view body) {
    for (const ValueType type :
         {ValueType::Bool, ValueType::Int, ValueType::Double, ValueType::String}) {
        try {
            const Value value = wire::readResult(body, type);
            FUZZ_CHECK(typeOf(value) == type);
        } catch (const RpcError&) {
        }
    }
    wire::readError(body);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::vector<ValueType> types;
    if (const std::size_t end = input.find('\n'); end <= kMaxTypes) {
        for (const char letter : input.substr(0, end)) {
            types.push_back(typeOfLetter(letter));
        }
        input.remove_prefix(end + 1);
    }
    checkRequest(input, types);
    checkReply(input);
    return 0;
}
