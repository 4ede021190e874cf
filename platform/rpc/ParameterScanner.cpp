#include "platform/rpc/ParameterScanner.h"

#include <charconv>
#include <cstdint>
#include <limits>

namespace qelm::rpc::wire {

namespace {

constexpr std::string_view kParametersKey = "_parameters";

int hexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

bool inRange(unsigned char c, unsigned char low, unsigned char high) {
    return c >= low && c <= high;
}

// One pass over the body. Every method returns false where the body is not of the form this
// reader vouches for; the caller then declines as a whole.
class Scanner {
public:
    explicit Scanner(std::string_view body)
        : m_pos(body.data())
        , m_end(body.data() + body.size()) {}

    std::optional<Params> read(const std::vector<ValueType>& types) {
        Params values;
        values.reserve(types.size());
        bool sawParameters = false;
        skipSpace();
        if (!take('{')) {
            return std::nullopt;
        }
        skipSpace();
        if (!take('}')) {
            do {
                skipSpace();
                bool isParameters = false;
                if (!readKey(isParameters)) {
                    return std::nullopt;
                }
                skipSpace();
                if (!take(':')) {
                    return std::nullopt;
                }
                skipSpace();
                if (isParameters) {
                    if (sawParameters || !readParameters(types, values)) {
                        return std::nullopt;
                    }
                    sawParameters = true;
                } else if (!skipScalar()) {
                    return std::nullopt;
                }
                skipSpace();
            } while (take(','));
            if (!take('}')) {
                return std::nullopt;
            }
        }
        skipSpace();
        if (m_pos != m_end || values.size() != types.size()) {
            return std::nullopt;
        }
        return values;
    }

private:
    bool atEnd() const { return m_pos == m_end; }
    bool take(char c) {
        if (!atEnd() && *m_pos == c) {
            ++m_pos;
            return true;
        }
        return false;
    }
    void skipSpace() {
        while (!atEnd() && (*m_pos == ' ' || *m_pos == '\n' || *m_pos == '\r' || *m_pos == '\t')) {
            ++m_pos;
        }
    }
    bool takeWord(std::string_view word) {
        if (static_cast<std::size_t>(m_end - m_pos) < word.size() ||
            std::string_view(m_pos, word.size()) != word) {
            return false;
        }
        m_pos += word.size();
        return true;
    }

    // A key without escapes; sets `isParameters` for "_parameters".
    bool readKey(bool& isParameters) {
        if (!take('"')) {
            return false;
        }
        const char* const start = m_pos;
        while (!atEnd() && *m_pos != '"') {
            if (*m_pos == '\\') {
                return false; // an escaped key could spell "_parameters"
            }
            ++m_pos;
        }
        if (atEnd()) {
            return false;
        }
        const std::string_view key(start, static_cast<std::size_t>(m_pos - start));
        ++m_pos;
        isParameters = key == kParametersKey;
        return isParameters || validText(key);
    }

    bool readParameters(const std::vector<ValueType>& types, Params& values) {
        if (!take('[')) {
            return false;
        }
        skipSpace();
        if (take(']')) {
            return true;
        }
        do {
            skipSpace();
            if (values.size() >= types.size()) {
                return false;
            }
            std::optional<Value> value = readValue(types[values.size()]);
            if (!value) {
                return false;
            }
            values.push_back(std::move(*value));
            skipSpace();
        } while (take(','));
        return take(']');
    }

    std::optional<Value> readValue(ValueType type) {
        switch (type) {
        case ValueType::Bool:
            if (takeWord("true")) {
                return true;
            }
            if (takeWord("false")) {
                return false;
            }
            return std::nullopt;
        case ValueType::Int:
            return readInt();
        case ValueType::Double:
            if (std::optional<double> v = readNumber()) {
                return *v;
            }
            return std::nullopt;
        case ValueType::String: {
            QString text;
            if (!readString(&text)) {
                return std::nullopt;
            }
            return text;
        }
        }
        return std::nullopt;
    }

    bool skipScalar() {
        if (atEnd()) {
            return false;
        }
        switch (*m_pos) {
        case '"':
            return readString(nullptr);
        case 't':
            return takeWord("true");
        case 'f':
            return takeWord("false");
        case 'n':
            return takeWord("null");
        default:
            return readNumber().has_value(); // also refuses a number too large for a double
        }
    }

    // The extent of a number by the JSON grammar; `isInteger` when it has neither fraction
    // nor exponent.
    bool scanNumber(const char*& start, bool& isInteger) {
        start = m_pos;
        take('-');
        if (take('0')) {
        } else if (!atEnd() && *m_pos >= '1' && *m_pos <= '9') {
            skipDigits();
        } else {
            return false;
        }
        isInteger = true;
        if (take('.')) {
            isInteger = false;
            if (!skipDigits()) {
                return false;
            }
        }
        if (take('e') || take('E')) {
            isInteger = false;
            if (!take('+')) {
                take('-');
            }
            if (!skipDigits()) {
                return false;
            }
        }
        return true;
    }
    bool skipDigits() {
        const char* const start = m_pos;
        while (!atEnd() && *m_pos >= '0' && *m_pos <= '9') {
            ++m_pos;
        }
        return m_pos != start;
    }

    template <typename T> static bool convert(const char* start, const char* end, T& out) {
        const auto [ptr, ec] = std::from_chars(start, end, out);
        return ec == std::errc() && ptr == end;
    }

    // Integers as 32 bits: no fraction or exponent, within range.
    std::optional<Value> readInt() {
        const char* start = nullptr;
        bool isInteger = false;
        std::int64_t v = 0;
        if (!scanNumber(start, isInteger) || !isInteger || !convert(start, m_pos, v) ||
            v < std::numeric_limits<qint32>::min() || v > std::numeric_limits<qint32>::max()) {
            return std::nullopt;
        }
        return static_cast<qint32>(v);
    }

    // Any number as a double. An integer is converted from its 64-bit value (so "-0" is +0),
    // one beyond 64 bits and any other number from its text, exactly.
    std::optional<double> readNumber() {
        const char* start = nullptr;
        bool isInteger = false;
        if (!scanNumber(start, isInteger)) {
            return std::nullopt;
        }
        if (isInteger) {
            if (*start == '-') {
                std::int64_t v = 0;
                if (convert(start, m_pos, v)) {
                    return static_cast<double>(v);
                }
            } else {
                std::uint64_t v = 0;
                if (convert(start, m_pos, v)) {
                    return static_cast<double>(v);
                }
            }
        }
        double v = 0;
        if (!convert(start, m_pos, v)) {
            return std::nullopt; // out of a double's range: the full reader answers
        }
        return v;
    }

    // A string, decoded straight into UTF-16 when `out` is given, only checked otherwise.
    // Refuses control characters, invalid UTF-8, bad escapes and unpaired surrogates.
    bool readString(QString* out) {
        if (!take('"')) {
            return false;
        }
        // The closing quote first: the decoded text is never longer than the bytes.
        const char* close = m_pos;
        while (close != m_end && *close != '"') {
            close += (*close == '\\' && close + 1 != m_end) ? 2 : 1;
        }
        if (close == m_end) {
            return false;
        }
        char16_t* dst = nullptr;
        if (out) {
            out->resize(close - m_pos);
            dst = reinterpret_cast<char16_t*>(out->data());
        }
        char16_t* const first = dst;
        const auto put = [&dst](char32_t unit) {
            if (dst) {
                *dst++ = static_cast<char16_t>(unit);
            }
        };
        while (m_pos != close) {
            const auto c = static_cast<unsigned char>(*m_pos);
            if (c >= 0x20 && c < 0x80 && c != '\\') {
                put(c);
                ++m_pos;
            } else if (c == '\\') {
                char32_t unit = 0;
                if (!readEscape(unit)) {
                    return false;
                }
                if (unit >= 0x10000) {
                    put(0xD800 + ((unit - 0x10000) >> 10));
                    put(0xDC00 + ((unit - 0x10000) & 0x3FF));
                } else {
                    put(unit);
                }
            } else {
                char32_t code = 0;
                if (!readUtf8(close, code)) {
                    return false;
                }
                if (code >= 0x10000) {
                    put(0xD800 + ((code - 0x10000) >> 10));
                    put(0xDC00 + ((code - 0x10000) & 0x3FF));
                } else {
                    put(code);
                }
            }
        }
        ++m_pos; // the closing quote
        if (out) {
            out->truncate(dst - first);
            // The full reader's UTF-8 decoding drops a byte-order mark that opens the text.
            if (!out->isEmpty() && out->front() == QChar(0xFEFF)) {
                out->remove(0, 1);
            }
        }
        return true;
    }

    // An escape after its backslash; a surrogate pair gives one code point.
    bool readEscape(char32_t& code) {
        ++m_pos; // the backslash; the closing quote lies beyond, so a byte follows
        switch (*m_pos++) {
        case '"':
            code = '"';
            return true;
        case '\\':
            code = '\\';
            return true;
        case '/':
            code = '/';
            return true;
        case 'b':
            code = '\b';
            return true;
        case 'f':
            code = '\f';
            return true;
        case 'n':
            code = '\n';
            return true;
        case 'r':
            code = '\r';
            return true;
        case 't':
            code = '\t';
            return true;
        case 'u':
            break;
        default:
            return false;
        }
        char32_t high = 0;
        if (!readHex4(high)) {
            return false;
        }
        if (high >= 0xDC00 && high <= 0xDFFF) {
            return false;
        }
        if (high < 0xD800 || high > 0xDBFF) {
            code = high;
            return true;
        }
        char32_t low = 0;
        if (!takeWord("\\u") || !readHex4(low) || low < 0xDC00 || low > 0xDFFF) {
            return false;
        }
        code = 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00);
        return true;
    }
    bool readHex4(char32_t& unit) {
        if (m_end - m_pos < 4) {
            return false;
        }
        unit = 0;
        for (int i = 0; i < 4; ++i) {
            const int d = hexDigit(*m_pos++);
            if (d < 0) {
                return false;
            }
            unit = unit * 16 + static_cast<char32_t>(d);
        }
        return true;
    }

    // One multi-byte UTF-8 sequence ending before `limit`, by the well-formed byte ranges
    // (no overlong forms, no surrogates, nothing above U+10FFFF).
    bool readUtf8(const char* limit, char32_t& code) {
        const auto lead = static_cast<unsigned char>(*m_pos);
        int length = 0;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (inRange(lead, 0xC2, 0xDF)) {
            length = 2;
            code = lead & 0x1F;
        } else if (inRange(lead, 0xE0, 0xEF)) {
            length = 3;
            code = lead & 0x0F;
            low = lead == 0xE0 ? 0xA0 : 0x80;
            high = lead == 0xED ? 0x9F : 0xBF;
        } else if (inRange(lead, 0xF0, 0xF4)) {
            length = 4;
            code = lead & 0x07;
            low = lead == 0xF0 ? 0x90 : 0x80;
            high = lead == 0xF4 ? 0x8F : 0xBF;
        } else {
            return false; // a control character, a continuation byte or an invalid lead
        }
        if (limit - m_pos < length) {
            return false;
        }
        for (int i = 1; i < length; ++i) {
            const auto next = static_cast<unsigned char>(m_pos[i]);
            if (!inRange(next, i == 1 ? low : 0x80, i == 1 ? high : 0xBF)) {
                return false;
            }
            code = (code << 6) | (next & 0x3F);
        }
        m_pos += length;
        return true;
    }

    // Key text without escapes: printable ASCII or well-formed UTF-8.
    bool validText(std::string_view text) {
        const char* const savedPos = m_pos;
        m_pos = text.data();
        const char* const limit = text.data() + text.size();
        bool ok = true;
        char32_t code = 0;
        while (ok && m_pos != limit) {
            const auto c = static_cast<unsigned char>(*m_pos);
            if (c >= 0x20 && c < 0x80) {
                ++m_pos;
            } else {
                ok = readUtf8(limit, code);
            }
        }
        m_pos = savedPos;
        return ok;
    }

    const char* m_pos;
    const char* const m_end;
};

} // namespace

std::optional<Params> scanParameters(std::string_view body, const std::vector<ValueType>& types) {
    return Scanner(body).read(types);
}

} // namespace qelm::rpc::wire
