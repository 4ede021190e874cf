#include "platform/rpc/WireFormat.h"

#include "platform/rpc/JsonNumber.h"
#include "platform/rpc/ParameterScanner.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>

namespace qelm::rpc::wire {

namespace {

using json = nlohmann::json;

// Values of keys other than "_parameters" are skipped; this bounds how deep they may nest.
constexpr int kMaxSkipDepth = 32;

const char* typeName(ValueType type) {
    switch (type) {
    case ValueType::Bool:
        return "a Boolean";
    case ValueType::Int:
        return "a 32-bit integer";
    case ValueType::Double:
        return "a number";
    case ValueType::String:
        return "a string";
    }
    return "a value";
}

std::string countMessage(std::size_t expected, const std::string& got) {
    return "the method takes " + std::to_string(expected) + " parameter(s), got " + got;
}

bool fitsInt32(qint64 v) {
    return v >= std::numeric_limits<qint32>::min() && v <= std::numeric_limits<qint32>::max();
}

// SAX reader that turns the request body straight into Params, checking each value against
// the method's parameter types as it arrives; no document tree is built.
class ParameterReader : public nlohmann::json_sax<json> {
public:
    ParameterReader(const std::vector<ValueType>& types, ParsedParams& out)
        : m_types(types)
        , m_out(out) {}

    bool null() override { return store(rejectAll); }
    bool boolean(bool v) override {
        return store([&](ValueType want) -> std::optional<Value> {
            if (want == ValueType::Bool) {
                return v;
            }
            return std::nullopt;
        });
    }
    bool number_integer(number_integer_t v) override {
        return store([&](ValueType want) -> std::optional<Value> {
            if (want == ValueType::Int && fitsInt32(v)) {
                return static_cast<qint32>(v);
            }
            if (want == ValueType::Double) {
                return static_cast<double>(v);
            }
            return std::nullopt;
        });
    }
    bool number_unsigned(number_unsigned_t v) override {
        return store([&](ValueType want) -> std::optional<Value> {
            if (want == ValueType::Int && v <= std::numeric_limits<qint32>::max()) {
                return static_cast<qint32>(v);
            }
            if (want == ValueType::Double) {
                return static_cast<double>(v);
            }
            return std::nullopt;
        });
    }
    bool number_float(number_float_t v, const string_t&) override {
        return store([&](ValueType want) -> std::optional<Value> {
            if (want == ValueType::Double) {
                return v;
            }
            return std::nullopt;
        });
    }
    bool string(string_t& v) override {
        return store([&](ValueType want) -> std::optional<Value> {
            if (want == ValueType::String) {
                return QString::fromUtf8(v.data(), static_cast<qsizetype>(v.size()));
            }
            return std::nullopt;
        });
    }
    bool binary(binary_t&) override { return store(rejectAll); }

    bool start_object(std::size_t) override {
        switch (m_state) {
        case State::Start:
            m_state = State::InObject;
            return true;
        case State::Skipping:
            return descend();
        case State::InParameters:
            return wrongType();
        default:
            return notParameters();
        }
    }
    bool key(string_t& name) override {
        if (m_state == State::Skipping) {
            return true; // a key inside a skipped value
        }
        if (name != "_parameters") {
            m_state = State::Skipping;
            m_skipDepth = 0;
            return true;
        }
        if (m_sawParameters) {
            return fail("\"_parameters\" is given twice");
        }
        m_sawParameters = true;
        m_state = State::ExpectParameters;
        return true;
    }
    bool end_object() override {
        if (m_state == State::Skipping) {
            return ascend();
        }
        m_state = State::Done;
        return true;
    }
    bool start_array(std::size_t) override {
        switch (m_state) {
        case State::ExpectParameters:
            m_state = State::InParameters;
            return true;
        case State::Skipping:
            return descend();
        case State::InParameters:
            return wrongType();
        default:
            return notParameters();
        }
    }
    bool end_array() override {
        if (m_state == State::Skipping) {
            return ascend();
        }
        m_state = State::InObject;
        return true;
    }
    bool parse_error(std::size_t, const std::string&,
                     const nlohmann::detail::exception& e) override {
        return fail(std::string("malformed JSON: ") + e.what());
    }

    // Called after a successful parse: the count must match.
    bool finish() {
        if (m_out.values.size() != m_types.size()) {
            return fail(countMessage(m_types.size(), std::to_string(m_out.values.size())));
        }
        return true;
    }

private:
    enum class State { Start, InObject, ExpectParameters, InParameters, Skipping, Done };

    static std::optional<Value> rejectAll(ValueType) { return std::nullopt; }

    // One scalar event: stores it as the next parameter when it converts to the expected
    // type, finishes a skipped value, or rejects it.
    template <typename Convert> bool store(Convert&& convert) {
        switch (m_state) {
        case State::Skipping:
            if (m_skipDepth == 0) {
                m_state = State::InObject;
            }
            return true;
        case State::InParameters: {
            const std::size_t index = m_out.values.size();
            if (index >= m_types.size()) {
                return tooMany();
            }
            std::optional<Value> value = convert(m_types[index]);
            if (!value) {
                return wrongType();
            }
            m_out.values.push_back(std::move(*value));
            return true;
        }
        default:
            return notParameters();
        }
    }

    bool descend() {
        if (++m_skipDepth > kMaxSkipDepth) {
            return fail("JSON nested too deeply");
        }
        return true;
    }
    bool ascend() {
        if (--m_skipDepth == 0) {
            m_state = State::InObject;
        }
        return true;
    }
    bool tooMany() { return fail(countMessage(m_types.size(), "more")); }
    bool wrongType() {
        const std::size_t index = m_out.values.size();
        if (index >= m_types.size()) {
            return tooMany();
        }
        return fail("parameter " + std::to_string(index) + " must be " + typeName(m_types[index]));
    }
    bool notParameters() {
        return fail(m_state == State::ExpectParameters
                        ? "\"_parameters\" must be an array"
                        : "the body must be an object {\"_parameters\":[...]}");
    }
    bool fail(std::string message) {
        if (m_out.error.empty()) {
            m_out.error = std::move(message);
        }
        return false;
    }

    const std::vector<ValueType>& m_types;
    ParsedParams& m_out;
    State m_state = State::Start;
    int m_skipDepth = 0;
    bool m_sawParameters = false;
};

json toJson(const Value& value) {
    return std::visit(
        [](const auto& v) -> json {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, QString>) {
                return v.toStdString();
            } else if constexpr (std::is_same_v<T, double>) {
                if (!std::isfinite(v)) {
                    throw std::domain_error("a number that is not finite cannot be sent");
                }
                return v;
            } else {
                return v;
            }
        },
        value);
}

// Doubles are written in the shortest form that reads back to the same bits; text that is
// not valid UTF-8 (only possible in exception texts) is replaced rather than refused.
std::string dump(const json& document) {
    return document.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::optional<Value> fromJson(const json& v, ValueType type) {
    switch (type) {
    case ValueType::Bool:
        if (v.is_boolean()) {
            return v.get<bool>();
        }
        break;
    case ValueType::Int:
        if (v.is_number_unsigned() && v.get<quint64>() <= std::numeric_limits<qint32>::max()) {
            return static_cast<qint32>(v.get<quint64>());
        }
        if (v.is_number_integer() && !v.is_number_unsigned() && fitsInt32(v.get<qint64>())) {
            return static_cast<qint32>(v.get<qint64>());
        }
        break;
    case ValueType::Double:
        if (v.is_number()) {
            return v.get<double>();
        }
        break;
    case ValueType::String:
        if (v.is_string()) {
            const auto& s = v.get_ref<const std::string&>();
            return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
        }
        break;
    }
    return std::nullopt;
}

// Writes `text` as UTF-8 with the escapes the JSON library writes (the short forms, \u00xx
// for other control characters, nothing else) from `dst`, which has room for six bytes per
// UTF-16 unit; returns the end. Nothing for an unpaired surrogate, whose replacement is left
// to the library.
std::optional<char*> writeEscaped(char* dst, const QString& text) {
    static constexpr char kHex[] = "0123456789abcdef";
    const char16_t* it = reinterpret_cast<const char16_t*>(text.constData());
    const char16_t* const end = it + text.size();
    while (it != end) {
        char32_t code = *it++;
        if (code < 0x80) {
            if (code >= 0x20 && code != '"' && code != '\\') {
                *dst++ = static_cast<char>(code);
                continue;
            }
            *dst++ = '\\';
            switch (code) {
            case '"':
            case '\\':
                *dst++ = static_cast<char>(code);
                break;
            case '\b':
                *dst++ = 'b';
                break;
            case '\f':
                *dst++ = 'f';
                break;
            case '\n':
                *dst++ = 'n';
                break;
            case '\r':
                *dst++ = 'r';
                break;
            case '\t':
                *dst++ = 't';
                break;
            default:
                dst = std::copy_n("u00", 3, dst);
                *dst++ = kHex[code >> 4];
                *dst++ = kHex[code & 0xF];
            }
            continue;
        }
        if (code >= 0xD800 && code <= 0xDFFF) {
            if (code > 0xDBFF || it == end || *it < 0xDC00 || *it > 0xDFFF) {
                return std::nullopt;
            }
            code = 0x10000 + ((code - 0xD800) << 10) + (*it++ - 0xDC00);
        }
        if (code < 0x800) {
            *dst++ = static_cast<char>(0xC0 | (code >> 6));
        } else {
            if (code < 0x10000) {
                *dst++ = static_cast<char>(0xE0 | (code >> 12));
            } else {
                *dst++ = static_cast<char>(0xF0 | (code >> 18));
                *dst++ = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            }
            *dst++ = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        }
        *dst++ = static_cast<char>(0x80 | (code & 0x3F));
    }
    return dst;
}

// `{"result":[value]}` written directly, to the byte as the JSON library writes it; nothing
// for text the library must repair.
std::optional<std::string> writeResult(const Value& value) {
    constexpr std::string_view kOpen = "{\"result\":[";
    constexpr std::string_view kClose = "]}";
    std::string out;
    return std::visit(
        [&out, kOpen, kClose](const auto& v) -> std::optional<std::string> {
            using T = std::decay_t<decltype(v)>;
            std::array<char, 64> number{};
            char* numberEnd = number.data();
            if constexpr (std::is_same_v<T, QString>) {
                out.resize(kOpen.size() + kClose.size() + 2 +
                           6 * static_cast<std::size_t>(v.size()));
                char* dst = std::copy(kOpen.begin(), kOpen.end(), out.data());
                *dst++ = '"';
                const std::optional<char*> textEnd = writeEscaped(dst, v);
                if (!textEnd) {
                    return std::nullopt;
                }
                dst = *textEnd;
                *dst++ = '"';
                dst = std::copy(kClose.begin(), kClose.end(), dst);
                out.resize(static_cast<std::size_t>(dst - out.data()));
                return std::move(out);
            } else if constexpr (std::is_same_v<T, double>) {
                if (!std::isfinite(v)) {
                    throw std::domain_error("a number that is not finite cannot be sent");
                }
                numberEnd = writeJsonDouble(number.data(), number.data() + number.size(), v);
            } else if constexpr (std::is_same_v<T, bool>) {
                numberEnd = std::copy_n(v ? "true" : "false", v ? 4 : 5, number.data());
            } else {
                numberEnd = std::to_chars(number.data(), number.data() + number.size(), v).ptr;
            }
            out.reserve(kOpen.size() + kClose.size() +
                        static_cast<std::size_t>(numberEnd - number.data()));
            out += kOpen;
            out.append(number.data(), numberEnd);
            out += kClose;
            return std::move(out);
        },
        value);
}

} // namespace

namespace {

// No text the service takes may hold a NUL: the files it writes cannot keep one.
ParsedParams withoutNul(ParsedParams out) {
    for (std::size_t i = 0; i < out.values.size(); ++i) {
        const auto* text = std::get_if<QString>(&out.values[i]);
        if (text != nullptr && text->contains(QChar(u'\0'))) {
            out.error = "parameter " + std::to_string(i + 1) + " holds a NUL character";
            out.values.clear();
            break;
        }
    }
    return out;
}

} // namespace

ParsedParams readParameters(std::string_view body, const std::vector<ValueType>& types) {
    if (std::optional<Params> values = scanParameters(body, types)) {
        return withoutNul({std::move(*values), {}});
    }
    return readParametersWithLibrary(body, types);
}

ParsedParams readParametersWithLibrary(std::string_view body, const std::vector<ValueType>& types) {
    ParsedParams out;
    if (body.empty()) {
        if (!types.empty()) {
            out.error = countMessage(types.size(), "none");
        }
        return out;
    }
    out.values.reserve(types.size());
    ParameterReader reader(types, out);
    if (!json::sax_parse(body.begin(), body.end(), &reader) || !reader.finish()) {
        if (out.error.empty()) {
            out.error = "malformed JSON";
        }
        out.values.clear();
    }
    return withoutNul(std::move(out));
}

std::string resultBody(const Value& value) {
    if (std::optional<std::string> body = writeResult(value)) {
        return std::move(*body);
    }
    json result = json::array();
    result.push_back(toJson(value));
    json document = json::object();
    document["result"] = std::move(result);
    return dump(document);
}

std::string errorBody(std::string_view message) {
    json document = json::object();
    document["error"] = std::string(message);
    return dump(document);
}

std::string callBody(const Params& params) {
    json values = json::array();
    try {
        for (const Value& p : params) {
            values.push_back(toJson(p));
        }
    } catch (const std::domain_error& e) {
        throw RpcError(QString::fromUtf8(e.what()));
    }
    json document = json::object();
    document["_parameters"] = std::move(values);
    return dump(document);
}

Value readResult(std::string_view body, ValueType type) {
    const json document = json::parse(body.begin(), body.end(), nullptr, false);
    if (document.is_object()) {
        const auto it = document.find("result");
        if (it != document.end() && it->is_array() && it->size() == 1) {
            if (std::optional<Value> value = fromJson(it->front(), type)) {
                return std::move(*value);
            }
            throw RpcError(QStringLiteral("the reply holds a result of the wrong type, expected %1")
                               .arg(QLatin1String(typeName(type))));
        }
    }
    throw RpcError(QStringLiteral("the reply is not {\"result\":[value]}"));
}

QString readError(std::string_view body) {
    const json document = json::parse(body.begin(), body.end(), nullptr, false);
    if (document.is_object()) {
        const auto it = document.find("error");
        if (it != document.end() && it->is_string()) {
            const auto& s = it->get_ref<const std::string&>();
            return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
        }
    }
    return {};
}

} // namespace qelm::rpc::wire
