#include "server/core/DeliveryRoster.h"

#include "common/RecordCodec.h"
#include "platform/text/StoredText.h"
#include "server/core/KeptTexts.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

namespace qelm {
namespace {

enum Column : int { Mac, Host, Ip, Sender, Group, First, Last, Runs };

QString runText(const CoverageRun& r) {
    std::vector<DateTimeValue> times{r.from, r.live, r.to};
    if (r.arrivedAfter)
        times.push_back(*r.arrivedAfter);
    return exactTimesText(times);
}

std::optional<CoverageRun> parseRun(const QString& text) {
    const auto times = readExactTimes(text);
    if (!times || times->size() < 3 || times->size() > 4)
        return std::nullopt;
    const std::vector<DateTimeValue>& t = *times;
    CoverageRun run{t[0], t[1], t[2], std::nullopt};
    if (t.size() == 4)
        run.arrivedAfter = t[3];
    return run;
}

} // namespace

namespace {

// Appends QString::number(time, 'g', 17) to `out`. Times of the delivery files are written
// for every answer: those from 1 to 1e15 (every day count since 1900) are formatted with
// std::to_chars, which gives the same text (no exponent, trailing zeros dropped); others take
// Qt's general formatter.
void appendExactTime(QString& out, DateTimeValue time) {
    if (std::abs(time) >= 1 && std::abs(time) < 1e15) {
        std::array<char, 32> digits{};
        const auto [end, error] = std::to_chars(digits.data(), digits.data() + digits.size(), time,
                                                std::chars_format::general, 17);
        if (error == std::errc{}) {
            out += QLatin1StringView(digits.data(), end);
            return;
        }
    }
    out += QString::number(time, 'g', 17);
}

} // namespace

QString exactTimeText(DateTimeValue time) {
    QString out;
    appendExactTime(out, time);
    return out;
}

QString exactTimesText(const std::vector<DateTimeValue>& times) {
    QString out;
    out.reserve(qsizetype(times.size()) * 19);
    for (const DateTimeValue t : times) {
        if (!out.isEmpty())
            out += u';';
        appendExactTime(out, t);
    }
    return out;
}

std::optional<std::vector<DateTimeValue>> readExactTimes(const QString& text) {
    std::vector<DateTimeValue> times;
    for (const QString& part : text.split(u';')) {
        const auto time = readExactTime(part);
        if (!time)
            return std::nullopt;
        times.push_back(*time);
    }
    return times;
}

std::optional<DateTimeValue> readExactTime(const QString& text) {
    bool ok = false;
    const double value = text.toDouble(&ok);
    return ok && std::isfinite(value) ? std::optional(value) : std::nullopt;
}

std::optional<DateTimeValue> CoverageRun::deliveredAt(DateTimeValue time,
                                                      DateTimeValue arrival) const {
    // An answer gives what arrived before it (times in order, see DeliveryTracker::stamp);
    // an arrival at the very time of the answer (files keep milliseconds) counts as after.
    if (time > to || arrival >= to)
        return std::nullopt;
    const bool byTime = time >= from;
    const bool byArrival = arrivedAfter && arrival > *arrivedAfter;
    if (!byTime && !byArrival)
        return std::nullopt;
    // Given at the run's first answer when it was there by then, else when it came.
    return std::max({live, time, arrival});
}

std::optional<DateTimeValue> KnownPc::deliveredAt(DateTimeValue time, DateTimeValue arrival) const {
    std::optional<DateTimeValue> first;
    for (const CoverageRun& run : runs) {
        const auto at = run.deliveredAt(time, arrival);
        if (at && (!first || *at < *first))
            first = at;
    }
    return first;
}

bool KnownPc::reachedBy(const QString& recordGroup) const {
    // As a poll selects: a PC of no group or of all groups gets every record; a record to no
    // group or to all groups reaches every PC.
    return id.groupName.isEmpty() || id.groupName == kAllGroups || recordGroup.isEmpty() ||
           recordGroup == kAllGroups || recordGroup == id.groupName;
}

std::optional<PcIdentity> foldedIdentity(const PcIdentity& id) {
    // Every call passes here: nothing is copied unless a text holds something to fold.
    if (!text::needsFolding(id.macAddr) && !text::needsFolding(id.hostName) &&
        !text::needsFolding(id.ipAddr) && !text::needsFolding(id.sender) &&
        !text::needsFolding(id.groupName))
        return std::nullopt;
    return PcIdentity{text::storedField(id.macAddr), text::storedField(id.hostName),
                      text::storedField(id.ipAddr), text::storedField(id.sender),
                      text::storedField(id.groupName)};
}

bool KnownPc::droppable() const {
    return !acknowledged && std::floor(firstContact) == std::floor(lastContact);
}

QString DeliveryRoster::keyOf(const QString& macAddr, const QString& hostName) {
    return macAddr.isEmpty() ? QStringLiteral("host:") + hostName.toCaseFolded()
                             : macAddr.toCaseFolded();
}

KnownPc* DeliveryRoster::entry(const PcIdentity& id, const QString& key, DateTimeValue now) {
    const auto it = m_index.constFind(key);
    if (it == m_index.constEnd()) {
        if (m_pcs.size() >= m_maxPcs && (m_maxPcs == 0 || !makeRoom()))
            return nullptr;
        // It joins the audience of the records that reach the server from now on.
        m_countChanges.fromArrival(now);
        m_index.insert(key, m_pcs.size());
        m_pcs.push_back(KnownPc{id, key, now, now, {}});
        return &m_pcs.back();
    }
    KnownPc& pc = m_pcs[*it];
    // Another group: it leaves some audiences and joins others.
    if (pc.id.groupName != id.groupName)
        m_countChanges.everything = true;
    refreshTexts(pc.id, id, &PcIdentity::macAddr, &PcIdentity::hostName, &PcIdentity::ipAddr,
                 &PcIdentity::sender, &PcIdentity::groupName);
    pc.lastContact = std::max(pc.lastContact, now);
    return &pc;
}

bool DeliveryRoster::makeRoom() {
    // The one seen longest ago: made-up PCs poll once, so they go before any PC that polls.
    std::optional<std::size_t> oldest;
    for (std::size_t i = 0; i < m_pcs.size(); ++i) {
        if (m_pcs[i].droppable() && (!oldest || m_pcs[i].lastContact < m_pcs[*oldest].lastContact))
            oldest = i;
    }
    if (!oldest)
        return false;
    m_index.remove(m_pcs[*oldest].key);
    m_pcs.erase(m_pcs.begin() + std::ptrdiff_t(*oldest));
    for (std::size_t i = *oldest; i < m_pcs.size(); ++i)
        m_index[m_pcs[i].key] = i;
    // It leaves the audiences it was in.
    m_countChanges.everything = true;
    return true;
}

const KnownPc* DeliveryRoster::find(const QString& key) const {
    const auto it = m_index.constFind(key);
    return it == m_index.constEnd() ? nullptr : &m_pcs[*it];
}

void DeliveryRoster::markAcknowledged(const QString& key) {
    const auto it = m_index.constFind(key);
    if (it != m_index.constEnd())
        m_pcs[*it].acknowledged = true;
}

void DeliveryRoster::contact(const PcIdentity& id, const QString& key, DateTimeValue now) {
    entry(id, key, now);
}

bool DeliveryRoster::answered(const PcIdentity& id, const QString& key, const CoverageSpan& span) {
    KnownPc* const pc = entry(id, key, span.answeredAt);
    if (pc == nullptr)
        return false;
    std::vector<CoverageRun>& runs = pc->runs;
    const CoverageRun given{span.from, span.answeredAt, span.answeredAt, span.arrivedAfter};
    if (!runs.empty()) {
        CoverageRun& last = runs.back();
        const bool sameKind = last.arrivedAfter.has_value() == span.arrivedAfter.has_value();
        if (sameKind && span.calledAt <= last.to + kMaxGapDays && span.answeredAt >= last.live) {
            // The run would give what is dated or arrived after its old end, and what lies
            // between a new start and its old one.
            CoverageRun wider = last;
            wider.from = std::min(last.from, span.from);
            wider.to = std::max(last.to, span.answeredAt);
            if (span.arrivedAfter)
                wider.arrivedAfter = std::min(*last.arrivedAfter, *span.arrivedAfter);
            if (!wouldInvent(*pc, last, given, wider)) {
                m_countChanges.fromTime(span.from < last.from ? span.from : last.to);
                m_countChanges.fromArrival(last.to);
                if (span.arrivedAfter)
                    m_countChanges.fromArrival(*span.arrivedAfter);
                const bool fresh = givesNew(*pc, last, wider);
                last = wider;
                return fresh;
            }
        }
    }
    runs.push_back(given);
    m_countChanges.fromTime(span.from);
    if (span.arrivedAfter)
        m_countChanges.fromArrival(*span.arrivedAfter);
    if (runs.size() > kMaxRuns) {
        // The oldest run goes: the PC's oldest marks are dropped, none are invented.
        m_countChanges.everything = true;
        runs.erase(runs.begin());
    }
    return true;
}

namespace {

bool reaches(const KnownPc& pc, const ArrivedRecord& r) {
    return !r.group || pc.reachedBy(*r.group);
}

// Calls visit() for the records that arrived from `from` on and before `to`, and those that
// arrived earlier dated from `from` to `to` (not due when they came); true at the first
// for which it is true.
template <typename Visit>
bool anyCandidate(const std::vector<ArrivedRecord>& byArrival,
                  const std::vector<ArrivedRecord>& byTime, DateTimeValue from, DateTimeValue to,
                  Visit visit) {
    // Arrived from `from` on, before `to`.
    auto a =
        std::lower_bound(byArrival.begin(), byArrival.end(), from,
                         [](const ArrivedRecord& r, DateTimeValue t) { return r.arrival < t; });
    for (; a != byArrival.end() && a->arrival < to; ++a) {
        if (visit(*a))
            return true;
    }
    // Arrived earlier, dated after `from` (they were not due when they came).
    auto d = std::upper_bound(byTime.begin(), byTime.end(), from,
                              [](DateTimeValue t, const ArrivedRecord& r) { return t < r.time; });
    for (; d != byTime.end() && d->time <= to; ++d) {
        if (d->arrival < from && visit(*d))
            return true;
    }
    return false;
}

} // namespace

bool DeliveryRoster::wouldInvent(const KnownPc& pc, const CoverageRun& run, const CoverageRun& span,
                                 const CoverageRun& wider) const {
    return anyCandidate(m_arrivals, m_dueLater, run.to, wider.to, [&](const ArrivedRecord& r) {
        return reaches(pc, r) && wider.deliveredAt(r.time, r.arrival) &&
               !run.deliveredAt(r.time, r.arrival) && !span.deliveredAt(r.time, r.arrival);
    });
}

bool DeliveryRoster::givesNew(const KnownPc& pc, const CoverageRun& before,
                              const CoverageRun& after) const {
    // Reaching further back may give records of any arrival: told as new.
    if (after.from < before.from)
        return true;
    return anyCandidate(m_arrivals, m_dueLater, before.to, after.to, [&](const ArrivedRecord& r) {
        return reaches(pc, r) && after.deliveredAt(r.time, r.arrival) &&
               !before.deliveredAt(r.time, r.arrival);
    });
}

void DeliveryRoster::arrived(const ArrivedRecord& record) {
    const auto byArrival = [](const ArrivedRecord& a, const ArrivedRecord& b) {
        return a.arrival < b.arrival;
    };
    if (m_arrivals.empty() || m_arrivals.back().arrival <= record.arrival)
        m_arrivals.push_back(record);
    else
        m_arrivals.insert(std::upper_bound(m_arrivals.begin(), m_arrivals.end(), record, byArrival),
                          record);
    if (record.time > record.arrival) {
        const auto byTime = [](const ArrivedRecord& a, const ArrivedRecord& b) {
            return a.time < b.time;
        };
        m_dueLater.insert(std::upper_bound(m_dueLater.begin(), m_dueLater.end(), record, byTime),
                          record);
    }
}

void DeliveryRoster::forgetArrivalsBefore(DateTimeValue cutOff) {
    std::erase_if(m_arrivals, [cutOff](const ArrivedRecord& r) { return r.arrival < cutOff; });
    std::erase_if(m_dueLater, [cutOff](const ArrivedRecord& r) { return r.time < cutOff; });
}

bool DeliveryRoster::prune(DateTimeValue rosterCutOff, DateTimeValue runCutOff) {
    bool changed = false;
    for (KnownPc& pc : m_pcs) {
        changed |= std::erase_if(
                       pc.runs, [runCutOff](const CoverageRun& r) { return r.to < runCutOff; }) > 0;
    }
    const auto gone = std::erase_if(
        m_pcs, [rosterCutOff](const KnownPc& pc) { return pc.lastContact < rosterCutOff; });
    if (gone > 0) {
        reindex();
        changed = true;
    }
    if (changed)
        m_countChanges.everything = true;
    return changed;
}

void DeliveryRoster::reindex() {
    m_index.clear();
    m_index.reserve(qsizetype(m_pcs.size()));
    for (std::size_t i = 0; i < m_pcs.size(); ++i)
        m_index.insert(m_pcs[i].key, i);
}

QStringList DeliveryRoster::lines() const {
    QStringList out;
    out.reserve(size());
    for (const KnownPc& pc : m_pcs) {
        QStringList fields{pc.id.macAddr,
                           pc.id.hostName,
                           pc.id.ipAddr,
                           pc.id.sender,
                           pc.id.groupName,
                           exactTimeText(pc.firstContact),
                           exactTimeText(pc.lastContact)};
        for (const CoverageRun& run : pc.runs)
            fields.append(runText(run));
        out.append(tabJoin(fields, TabMode::Strict));
    }
    return out;
}

DeliveryRoster DeliveryRoster::fromLines(const QStringList& lines, qsizetype* skipped) {
    DeliveryRoster roster;
    qsizetype bad = 0;
    for (const QString& line : lines) {
        if (line.isEmpty())
            continue;
        const QStringList f = tabSplit(line, TabMode::Strict);
        const auto first = readExactTime(f.value(First));
        const auto last = readExactTime(f.value(Last));
        const QString key = keyOf(f.value(Mac), f.value(Host));
        if (f.size() < Runs || !first || !last || roster.m_index.contains(key)) {
            ++bad;
            continue;
        }
        KnownPc pc{{f[Mac], f[Host], f[Ip], f[Sender], f[Group]}, key, *first, *last, {}};
        for (qsizetype i = Runs; i < f.size(); ++i) {
            if (const auto run = parseRun(f[i]))
                pc.runs.push_back(*run);
            else
                ++bad;
        }
        roster.m_index.insert(key, roster.m_pcs.size());
        roster.m_pcs.push_back(std::move(pc));
    }
    if (skipped)
        *skipped = bad;
    return roster;
}

} // namespace qelm
