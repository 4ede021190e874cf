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
    KnownLines known;
    known.reserve(size());
    // Reversed, so that equal lines are taken back in file order from the back.
    for (auto r = m_records.rbegin(); r != m_records.rend(); ++r)
        known[r->line].push_back(r->seq);
    m_records.clear();
    m_byTime.clear();
    m_bySeq.clear();
    m_lossy = false;
    m_bytes = std::move(bytes);
    addLines(text::decodeLines(m_bytes), &known);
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

void RecordIndex::addLines(const QStringList& lines, KnownLines* known) {
    const bool inOrder = m_byTime.empty();
    bool seqInOrder = true;
    for (const QString& line : lines) {
        const QStringList fields = tabSplit(line, TabMode::Strict);
        if (fields.value(field::Marker) != kRecordMarker)
            continue;
        const qsizetype position = size();
        Record record{line, fields.value(field::GroupName),
                      datetime::tryParse(fields.value(field::DateTime)), 0};
        const auto seen = known ? known->find(line) : KnownLines::iterator();
        if (known && seen != known->end() && !seen->empty()) {
            record.seq = seen->back();
            seen->pop_back();
        } else {
            record.seq = ++m_lastSeq;
        }
        seqInOrder = seqInOrder && (m_bySeq.empty() || m_bySeq.back().first < record.seq);
        m_bySeq.emplace_back(record.seq, position);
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
    if (!seqInOrder)
        std::sort(m_bySeq.begin(), m_bySeq.end());
}

bool RecordIndex::inGroup(const Record& r, const QString& groupName, bool everyGroup) {
    return everyGroup || r.group.isEmpty() || r.group == kAllGroups || r.group == groupName;
}

QStringList RecordIndex::linesAt(std::vector<qsizetype> positions) const {
    std::sort(positions.begin(), positions.end());
    QStringList out;
    out.reserve(qsizetype(positions.size()));
    for (const qsizetype p : positions)
        out.append(m_records[size_t(p)].line);
    return out;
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
        if (inGroup(m_records[size_t(it->second)], groupName, everyGroup))
            positions.push_back(it->second);
    }
    return linesAt(std::move(positions));
}

QStringList RecordIndex::selectArrived(quint64 seqAfter, DateTimeValue timeAfter, DateTimeValue now,
                                       const QString& groupName) const {
    const bool everyGroup = groupName.isEmpty() || groupName == kAllGroups;
    std::vector<qsizetype> positions;
    const auto arrived = std::upper_bound(m_bySeq.begin(), m_bySeq.end(), seqAfter,
                                          [](quint64 s, const SeqEntry& e) { return s < e.first; });
    for (auto it = arrived; it != m_bySeq.end(); ++it) {
        const Record& r = m_records[size_t(it->second)];
        if (r.time && *r.time <= now && inGroup(r, groupName, everyGroup))
            positions.push_back(it->second);
    }
    // Records known before, that were in the future then and are due now.
    const auto first = std::upper_bound(m_byTime.begin(), m_byTime.end(), timeAfter, later);
    const auto last = std::upper_bound(first, m_byTime.end(), now, later);
    for (auto it = first; it < last; ++it) {
        const Record& r = m_records[size_t(it->second)];
        if (r.seq <= seqAfter && inGroup(r, groupName, everyGroup))
            positions.push_back(it->second);
    }
    return linesAt(std::move(positions));
}

std::optional<DateTimeValue> RecordIndex::firstAfter(DateTimeValue now) const {
    const auto it = std::upper_bound(m_byTime.begin(), m_byTime.end(), now, later);
    if (it == m_byTime.end())
        return std::nullopt;
    return it->first;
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
    std::erase_if(m_bySeq, [removed](const SeqEntry& e) { return e.second == removed; });
    for (SeqEntry& e : m_bySeq) {
        if (e.second > removed)
            --e.second;
    }
}

} // namespace qelm
