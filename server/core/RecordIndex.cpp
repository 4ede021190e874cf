#include "server/core/RecordIndex.h"

#include "common/RecordCodec.h"
#include "platform/text/TextFile.h"

#include <algorithm>

namespace qelm {
namespace {

bool earlier(const std::pair<DateTimeValue, qsizetype>& a, DateTimeValue t) {
    return a.first < t;
}
bool later(DateTimeValue t, const std::pair<DateTimeValue, qsizetype>& a) {
    return t < a.first;
}

} // namespace

void RecordIndex::assign(QByteArray bytes) {
    m_records.clear();
    m_byTime.clear();
    m_lossy = false;
    m_bytes = std::move(bytes);
    addLines(text::decodeLines(m_bytes));
}

void RecordIndex::append(const QByteArray& bytes) {
    if (!m_bytes.isEmpty() && !m_bytes.endsWith('\n')) {
        // The file's last line had no line end: the appended bytes continue it.
        assign(m_bytes + bytes);
        return;
    }
    m_bytes += bytes;
    addLines(text::decodeLines(bytes));
}

void RecordIndex::addLines(const QStringList& lines) {
    const bool inOrder = m_byTime.empty();
    for (const QString& line : lines) {
        const QStringList fields = tabSplit(line, TabMode::Strict);
        if (fields.value(field::Marker) != kRecordMarker)
            continue;
        const qsizetype position = size();
        Record record{line, fields.value(field::GroupName),
                      datetime::tryParse(fields.value(field::DateTime))};
        m_lossy = m_lossy || line.contains(QChar(QChar::ReplacementCharacter));
        if (record.time) {
            const TimeEntry entry{*record.time, position};
            if (inOrder || m_byTime.back().first <= entry.first)
                m_byTime.push_back(entry);
            else
                m_byTime.insert(
                    std::upper_bound(m_byTime.begin(), m_byTime.end(), entry.first, later), entry);
        }
        m_records.push_back(std::move(record));
    }
    if (inOrder)
        std::sort(m_byTime.begin(), m_byTime.end());
}

QStringList RecordIndex::lines() const {
    QStringList out;
    out.reserve(size());
    for (const Record& r : m_records)
        out.append(r.line);
    return out;
}

QStringList RecordIndex::notAfter(DateTimeValue now) const {
    QStringList out;
    for (const Record& r : m_records) {
        if (r.time && *r.time <= now)
            out.append(r.line);
    }
    return out;
}

QStringList RecordIndex::select(DateTimeValue since, DateTimeValue now,
                                const QString& groupName) const {
    const auto first = std::lower_bound(m_byTime.begin(), m_byTime.end(), since, earlier);
    const auto last = std::upper_bound(first, m_byTime.end(), now, later);
    if (first >= last)
        return {};
    const bool everyGroup = groupName.isEmpty() || groupName == kAllGroups;
    std::vector<qsizetype> positions;
    positions.reserve(size_t(last - first));
    for (auto it = first; it != last; ++it) {
        const QString& group = m_records[size_t(it->second)].group;
        if (everyGroup || group.isEmpty() || group == kAllGroups || group == groupName)
            positions.push_back(it->second);
    }
    std::sort(positions.begin(), positions.end());
    QStringList out;
    out.reserve(qsizetype(positions.size()));
    for (const qsizetype p : positions)
        out.append(m_records[size_t(p)].line);
    return out;
}

std::optional<qsizetype> RecordIndex::find(DateTimeValue time, qint32 randam) const {
    // Entries of equal time are in file order.
    const auto [first, last] =
        std::equal_range(m_byTime.begin(), m_byTime.end(), TimeEntry{time, 0},
                         [](const TimeEntry& a, const TimeEntry& b) { return a.first < b.first; });
    for (auto it = first; it != last; ++it) {
        bool ok = false;
        const qint32 r = csvValue(m_records[size_t(it->second)].line, field::Randam).toInt(&ok);
        if (ok && r == randam)
            return it->second;
    }
    return std::nullopt;
}

QByteArray RecordIndex::bytesWithout(std::optional<qsizetype> position) const {
    QString text;
    qsizetype length = 0;
    for (const Record& r : m_records)
        length += r.line.size() + 2;
    text.reserve(length);
    for (qsizetype i = 0; i < size(); ++i) {
        if (i == position)
            continue;
        text += m_records[size_t(i)].line;
        text += u"\r\n";
    }
    return text::encodeCp932(text);
}

void RecordIndex::applyRemoval(std::optional<qsizetype> position, QByteArray bytes) {
    if (m_lossy) {
        assign(std::move(bytes));
        return;
    }
    m_bytes = std::move(bytes);
    if (!position)
        return;
    const qsizetype removed = *position;
    m_records.erase(m_records.begin() + removed);
    std::erase_if(m_byTime, [removed](const TimeEntry& e) { return e.second == removed; });
    for (TimeEntry& e : m_byTime) {
        if (e.second > removed)
            --e.second;
    }
}

} // namespace qelm
