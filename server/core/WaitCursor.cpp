#include "server/core/WaitCursor.h"

#include <array>
#include <atomic>
#include <charconv>
#include <cmath>

namespace qelm {

quint64 WaitSelection::newSerial() {
    static std::atomic<quint64> last{0};
    return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

QString WaitCursor::text() const {
    // 17 significant digits read back to the same double.
    return run + u':' + QString::number(seq) + u':' + QString::number(time, 'g', 17);
}

namespace {

// A number in plain ASCII digits (as text() writes it), read whole; every held call brings
// one, and std::from_chars reads it without the locale machinery of QString::toDouble.
template <typename Number> std::optional<Number> readNumber(QStringView text) {
    std::array<char, 40> ascii{};
    if (text.isEmpty() || text.size() > qsizetype(ascii.size()))
        return std::nullopt;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c > 0x7f)
            return std::nullopt;
        ascii[std::size_t(i)] = char(c);
    }
    Number value{};
    const char* end = ascii.data() + text.size();
    const auto [at, error] = std::from_chars(ascii.data(), end, value);
    if (error != std::errc() || at != end)
        return std::nullopt;
    return value;
}

} // namespace

std::optional<WaitCursor> WaitCursor::parse(const QString& text) {
    // Read in place: every held call brings one, so no list of parts is built.
    const qsizetype first = text.indexOf(u':');
    const qsizetype second = first > 0 ? text.indexOf(u':', first + 1) : -1;
    if (second < 0 || text.indexOf(u':', second + 1) >= 0)
        return std::nullopt;
    const auto seq = readNumber<quint64>(QStringView(text).sliced(first + 1, second - first - 1));
    const auto time = readNumber<double>(QStringView(text).sliced(second + 1));
    if (!seq || !time || !std::isfinite(*time))
        return std::nullopt;
    return WaitCursor{text.first(first), *seq, *time};
}

} // namespace qelm
