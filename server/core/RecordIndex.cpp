/*
 * Parses a data file's bytes into Record entries and keeps two sorted side vectors of file
 * positions into m_records: m_byTime by record time and m_bySeq by arrival number. assign and
 * restoreOrder renumber the records, matching line digests so that known records keep their
 * numbers, while append parses only the new tail. The queries binary-search one of the side
 * vectors, and most return lines in file order through linesAt. bytesWithout turns the kept bytes
 * back into the content a deletion writes.
 */
#include "server/core/RecordIndex.h"

#include "common/RecordCodec.h"
#include "platform/text/TextFile.h"

#include <algorithm>

namespace qelm {
namespace {

// Comparators for lower_bound and upper_bound over TimeEntry with a bare time as the key, as the
// two algorithms take their arguments in opposite orders.
bool earlier(const std::pair<DateTimeValue, qsizetype>& a, DateTimeValue t) {
    return a.first < t;
}
bool later(DateTimeValue t, const std::pair<DateTimeValue, qsizetype>& a) {
    return t < a.first;
}

} // namespace

// The numbers of the current records are collected before the clear, so that lines found again in
// the new bytes take back their arrival numbers.
void RecordIndex::assign(QByteArray bytes) {
    KnownLines known;
    known.reserve(size());
    // Reversed, so that equal lines are taken back in file order from the back.
    for (auto r = m_records.rbegin(); r != m_records.rend(); ++r)
        known[r->digest].push_back(r->seq);
    // All three vectors are cleared together because m_byTime and m_bySeq hold positions into
    // m_records.
    m_records.clear();
    m_byTime.clear();
    m_bySeq.clear();
    m_bytes = std::move(bytes);
    // Only this path passes `known`. Lines parsed by append always get fresh numbers.
    addLines(0, &known);
}

void RecordIndex::append(const QByteArray& bytes) {
    // The whole content is parsed again. The old partial line becomes part of a longer line whose
    // digest differs, so it gets a new number, while every other record keeps its own.
    if (!m_bytes.isEmpty() && !m_bytes.endsWith('\n')) {
        // The file's last line had no line end: the appended bytes continue it.
        assign(m_bytes + bytes);
        return;
    }
    // The old size is where the appended bytes begin, so addLines parses only them.
    const qsizetype offset = m_bytes.size();
    m_bytes += bytes;
    addLines(offset);
}

void RecordIndex::addLines(qsizetype offset, KnownLines* known) {
    // When the time index starts empty, entries are pushed unsorted and sorted once at the end.
    // Otherwise each entry is put in its sorted place as it comes.
    const bool inOrder = m_byTime.empty();
    bool seqInOrder = true;
    // CP932 keeps LF out of its two-byte characters: the lines of the decoded text are the
    // lines of the bytes, one for one.
    const QStringList lines = text::decodeLines(m_bytes.sliced(offset));
    // The byte range of each decoded line is found by searching LF in the raw bytes, which relies
    // on the one-for-one line match. A last line without LF ends at the end of the bytes.
    qsizetype end = offset;
    for (const QString& line : lines) {
        const qsizetype begin = end;
        const qsizetype lf = m_bytes.indexOf('\n', begin);
        end = lf < 0 ? m_bytes.size() : lf + 1;
        const QStringList fields = tabSplit(line, TabMode::Strict);
        // A skipped line still advanced `end`, so the next record's `begin` stays right.
        if (fields.value(field::Marker) != kRecordMarker)
            continue;
        // The record's index in m_records, taken before the push, is the position the side vectors
        // refer to.
        const qsizetype position = size();
        Record record{
            line, fields.value(field::GroupName), datetime::tryParse(fields.value(field::DateTime)),
            0,    ArrivalOrder::digestOf(line),   begin,
            end};
        // A default iterator is used when there is no `known`. It is never dereferenced, because
        // `known` is tested first.
        const auto seen = known ? known->find(record.digest) : KnownLines::iterator();
        // Each reuse pops the number, so equal lines get distinct numbers. For example, equal
        // lines numbered 5 and 9 are stored reversed as [9, 5], so the first line takes 5 and the
        // second takes 9.
        if (known && seen != known->end() && !seen->empty()) {
            record.seq = seen->back();
            seen->pop_back();
        } else {
            record.seq = ++m_lastSeq;
        }
        // A reused number can be lower than one already in m_bySeq, which clears seqInOrder and
        // forces the full sort below.
        seqInOrder = seqInOrder && (m_bySeq.empty() || m_bySeq.back().first < record.seq);
        m_bySeq.emplace_back(record.seq, position);
        if (record.time) {
            const TimeEntry entry{*record.time, position};
            // Using <= rather than < puts a later-read entry after existing entries of equal time,
            // as does upper_bound with `later`, so equal times stay in file order.
            if (inOrder || m_byTime.back().first <= entry.first)
                m_byTime.push_back(entry);
            else
                m_byTime.insert(
                    std::upper_bound(m_byTime.begin(), m_byTime.end(), entry.first, later), entry);
        }
        m_records.push_back(std::move(record));
    }
    // Sorting the pairs compares time first and then position, so ties among equal times also end
    // in file order.
    if (inOrder)
        std::sort(m_byTime.begin(), m_byTime.end());
    if (!seqInOrder)
        sortBySeq();
}

void RecordIndex::sortBySeq() {
    std::sort(m_bySeq.begin(), m_bySeq.end());
}

// Numbers from the saved order are matched to records by digest.
void RecordIndex::restoreOrder(const ArrivalOrder& order) {
    KnownLines known;
    known.reserve(qsizetype(order.entries.size()));
    // Reversed, so that equal lines are taken back in the order they were numbered.
    for (auto e = order.entries.rbegin(); e != order.entries.rend(); ++e)
        known[e->second].push_back(e->first);
    // The next number must exceed both order.last and every kept number. With last = 10 and a kept
    // maximum of 12, records not found get 13, 14 and so on.
    quint64 last = order.last;
    for (const auto& [seq, digest] : order.entries)
        last = std::max(last, seq);
    // Unmatched records are numbered only after the whole pass, so every kept number is handed out
    // first and new ones follow in file order.
    std::vector<Record*> unknown;
    for (Record& r : m_records) {
        const auto seen = known.find(r.digest);
        if (seen != known.end() && !seen->empty()) {
            r.seq = seen->back();
            seen->pop_back();
        } else {
            unknown.push_back(&r);
        }
    }
    for (Record* r : unknown)
        r->seq = ++last;
    m_lastSeq = last;
    // The arrival index is rebuilt in full, as every record may have changed number.
    m_bySeq.clear();
    for (std::size_t i = 0; i < m_records.size(); ++i)
        m_bySeq.emplace_back(m_records[i].seq, qsizetype(i));
    sortBySeq();
}

// Returns an empty vector when `first` is at or past the end.
std::vector<ArrivalOrder::Entry> RecordIndex::orderEntries(qsizetype first) const {
    std::vector<ArrivalOrder::Entry> out;
    for (qsizetype i = first; i < size(); ++i)
        out.emplace_back(m_records[std::size_t(i)].seq, m_records[std::size_t(i)].digest);
    return out;
}

// A record with no group or the all-groups name reaches every caller, whatever group the caller
// asks for.
bool RecordIndex::inGroup(const Record& r, const QString& groupName, bool everyGroup) {
    return everyGroup || r.group.isEmpty() || r.group == kAllGroups || r.group == groupName;
}

// Sorting the positions turns index order back into file order.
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

// A linear scan in file order, in which records whose time could not be read are left out.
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
    // The span runs from the first entry not before `since` to just past the last entry not after
    // `now`. When `since` is later than `now`, the span is empty.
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

// The result stays in arrival order, and it includes records without a readable time and records
// dated in the future.
QStringList RecordIndex::arrivedAfter(quint64 seqAfter) const {
    QStringList lines;
    const auto arrived = std::upper_bound(m_bySeq.begin(), m_bySeq.end(), seqAfter,
                                          [](quint64 s, const SeqEntry& e) { return s < e.first; });
    for (auto it = arrived; it != m_bySeq.end(); ++it)
        lines.append(m_records[size_t(it->second)].line);
    return lines;
}

QStringList RecordIndex::selectArrived(quint64 seqAfter, DateTimeValue timeAfter, DateTimeValue now,
                                       const QString& groupName) const {
    const bool everyGroup = groupName.isEmpty() || groupName == kAllGroups;
    std::vector<qsizetype> positions;
    // First part: records numbered after `seqAfter` that are already due and of the group.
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

// The first entry dated later than `now`, or nullopt when every dated record is due.
std::optional<DateTimeValue> RecordIndex::firstAfter(DateTimeValue now) const {
    const auto it = std::upper_bound(m_byTime.begin(), m_byTime.end(), now, later);
    if (it == m_byTime.end())
        return std::nullopt;
    return it->first;
}

// The entry just before the first one dated later than `now`, or nullopt when none is due yet.
std::optional<DateTimeValue> RecordIndex::lastUpTo(DateTimeValue now) const {
    const auto it = std::upper_bound(m_byTime.begin(), m_byTime.end(), now, later);
    if (it == m_byTime.begin())
        return std::nullopt;
    return std::prev(it)->first;
}

// Only the time is compared in the search. Among equal times, the first record whose randam field
// matches wins.
std::optional<qsizetype> RecordIndex::find(DateTimeValue time, qint32 randam) const {
    // Entries of equal time are in file order.
    const auto [first, last] =
        std::equal_range(m_byTime.begin(), m_byTime.end(), TimeEntry{time, 0},
                         [](const TimeEntry& a, const TimeEntry& b) { return a.first < b.first; });
    for (auto it = first; it != last; ++it) {
        if (readRandam(csvValue(m_records[size_t(it->second)].line, field::Randam)) == randam)
            return it->second;
    }
    return std::nullopt;
}

QByteArray RecordIndex::bytesWithout(std::optional<qsizetype> position) const {
    // Without a position, -1 matches no line start, so the CP932 path only drops blank lines.
    const qsizetype skipBegin = position ? m_records[size_t(*position)].begin : -1;
    if (text::encodingOf(m_bytes) != text::Encoding::Cp932) {
        // Lines of another encoding are not split by bytes: only the record goes.
        QByteArray out = m_bytes;
        if (position)
            out.remove(skipBegin, m_records[size_t(*position)].end - skipBegin);
        return out;
    }
    // A line that is only LF or CR LF is dropped, as is the record starting at skipBegin. An
    // unterminated last line that stays gets CR LF.
    QByteArray out;
    out.reserve(m_bytes.size());
    qsizetype begin = 0;
    while (begin < m_bytes.size()) {
        const qsizetype lf = m_bytes.indexOf('\n', begin);
        const qsizetype end = lf < 0 ? m_bytes.size() : lf + 1;
        const QByteArrayView line = QByteArrayView(m_bytes).sliced(begin, end - begin);
        const bool blank = line == "\n" || line == "\r\n";
        if (begin != skipBegin && !blank) {
            out += line;
            if (lf < 0)
                out += "\r\n";
        }
        begin = end;
    }
    return out;
}

} // namespace qelm
