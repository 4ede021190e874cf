/*
 * Counts calls and store times in relaxed atomics and renders them as exposition text. addMethod()
 * registers a method's counters once, and callers keep the reference to count with. storeCall()
 * feeds a histogram whose buckets hold plain counts; exposition() makes them cumulative only while
 * writing. number() and labelValue() turn values and label text into exposition-safe bytes.
 */
#include "server/core/ServerMetrics.h"

#include <algorithm>
#include <charconv>

namespace qelm {
namespace {

// The shortest decimal that reads back as `value`, never in exponent form ("0.0005").
QByteArray number(double value) {
    // Fixed notation of the largest double has about 310 digits before the point, so 400 bytes
    // leave room for sign and fraction.
    char text[400];
    const auto [end, error] =
        std::to_chars(text, text + sizeof text, value, std::chars_format::fixed);
    // A failed conversion yields "NaN" rather than a partial number.
    return error == std::errc() ? QByteArray(text, end - text) : QByteArray("NaN");
}

// A label value: backslash, double quote and line feed escaped.
QByteArray labelValue(const QString& text) {
    QByteArray out;
    // Works on UTF-8 bytes: multi-byte characters have only bytes of 0x80 and above, so they never
    // match the ASCII escapes and pass through unchanged.
    for (const char c : text.toUtf8()) {
        if (c == '\\' || c == '"')
            out += '\\';
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out += c;
    }
    return out;
}

// "# HELP" and "# TYPE" lines of one metric family.
void family(QByteArray& out, const char* name, const char* type, const char* help) {
    out += QByteArray("# HELP ") + name + ' ' + help + "\n# TYPE " + name + ' ' + type + '\n';
}

void sample(QByteArray& out, const QByteArray& name, std::uint64_t value) {
    out += name + ' ' + QByteArray::number(quint64(value)) + '\n';
}

} // namespace

ServerMetrics::ServerMetrics(double startSeconds)
    : m_startSeconds(startSeconds) {
}

ServerMetrics::MethodCounters& ServerMetrics::addMethod(const QString& name) {
    // Linear search: a repeated name returns the counters already made instead of a second entry.
    const auto known = std::find_if(m_methods.begin(), m_methods.end(),
                                    [&](const Method& m) { return m.name == name; });
    if (known != m_methods.end())
        return *known->counters;
    // The counters live on the heap, so growing the vector moves only the pointer and the
    // references handed out stay valid.
    m_methods.push_back({name, std::make_unique<MethodCounters>()});
    return *m_methods.back().counters;
}

void ServerMetrics::storeCall(std::chrono::nanoseconds time) {
    const double seconds = std::chrono::duration<double>(time).count();
    // lower_bound picks the first bound not below the time, so a time equal to a bound counts in
    // that bucket. For example, 0.003 s lands at 0.005 (index 3), and anything above 2.5 s yields
    // end(), index 12, the extra bucket.
    const auto bucket = std::lower_bound(kStoreBuckets.begin(), kStoreBuckets.end(), seconds);
    m_storeBuckets[std::size_t(bucket - kStoreBuckets.begin())].fetch_add(
        1, std::memory_order_relaxed);
    // A negative duration adds nothing to the sum; the sum stays integral nanoseconds until
    // exposition divides it.
    m_storeNanoseconds.fetch_add(std::uint64_t(std::max<std::int64_t>(0, time.count())),
                                 std::memory_order_relaxed);
}

QByteArray ServerMetrics::exposition(const Gauges& gauges) const {
    QByteArray out;
    // Room for the usual text in one allocation; more methods only grow it.
    out.reserve(4096);
    family(out, "qelm_held_calls", "gauge", "waitMessage calls held now.");
    sample(out, "qelm_held_calls", gauges.heldCalls);
    family(out, "qelm_known_pcs", "gauge", "PCs in the roster of known PCs.");
    sample(out, "qelm_known_pcs", gauges.knownPcs);
    family(out, "qelm_active_pcs", "gauge", "PCs in the register of active PCs.");
    sample(out, "qelm_active_pcs", gauges.activePcs);
    family(out, "qelm_posts_total", "counter", "Messages stored by registMessage.");
    sample(out, "qelm_posts_total", m_posts.load(std::memory_order_relaxed));

    family(out, "qelm_answers_total", "counter", "Remote calls answered with their result.");
    for (const Method& m : m_methods)
        sample(out, "qelm_answers_total{method=\"" + labelValue(m.name) + "\"}",
               m.counters->answers.load(std::memory_order_relaxed));
    family(out, "qelm_errors_total", "counter",
           "Remote calls answered with an error, or refused by the method's guard.");
    for (const Method& m : m_methods)
        sample(out, "qelm_errors_total{method=\"" + labelValue(m.name) + "\"}",
               m.counters->errors.load(std::memory_order_relaxed));

    family(out, "qelm_store_seconds", "histogram",
           "Time of the remote methods' calls of the message store.");
    // The count is the sum of the buckets read here, so that it equals the +Inf bucket.
    std::uint64_t cumulative = 0;
    for (std::size_t i = 0; i < m_storeBuckets.size(); ++i) {
        cumulative += m_storeBuckets[i].load(std::memory_order_relaxed);
        // The index one past the bounds is the overflow bucket, exposed as le="+Inf".
        const QByteArray bound = i < kStoreBuckets.size() ? number(kStoreBuckets[i]) : "+Inf";
        sample(out, "qelm_store_seconds_bucket{le=\"" + bound + "\"}", cumulative);
    }
    // Nanoseconds to seconds: 1500000 ns is written as 0.0015.
    out += "qelm_store_seconds_sum " +
           number(double(m_storeNanoseconds.load(std::memory_order_relaxed)) / 1e9) + '\n';
    sample(out, "qelm_store_seconds_count", cumulative);

    family(out, "process_start_time_seconds", "gauge",
           "Start time of the process since unix epoch in seconds.");
    out += "process_start_time_seconds " + number(m_startSeconds) + '\n';
    return out;
}

} // namespace qelm
