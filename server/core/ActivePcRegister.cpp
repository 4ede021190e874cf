/*
 * Keeps the list of recently polling PCs: poll() builds a keyed entry outside the owner's lock,
 * update() or refresh() files it, sweep() drops PCs silent for over a minute, and returning() asks
 * whether a PC left within the last hour. m_entries holds arrival order, m_index maps each
 * case-folded MAC to its position and must be rebuilt whenever a removal shifts positions, and
 * m_ended records when keys left.
 */
#include "server/core/ActivePcRegister.h"

#include "server/core/KeptTexts.h"

#include <algorithm>
#include <cmath>

namespace qelm {

QString ActivePcRegister::Entry::entryText() const {
    QString text;
    auto add = [&text](const char* name, const QString& value) {
        if (!value.isEmpty())
            text += QLatin1String(name) + u'=' + value + QStringLiteral("\r\n");
    };
    add("dateTime", datetime::format(time));
    add("hostName", hostName);
    add("macAddr", macAddr);
    add("ipAddr", ipAddr);
    add("sender", sender);
    return text;
}

DateTimeValue ActivePcRegister::entryTime(DateTimeValue now) {
    // As the date-time text splits a value: whole days, and the milliseconds of the day
    // rounded from the fraction's absolute value; the text keeps whole seconds.
    double days = std::trunc(now);
    qint64 ms = std::llround(std::fabs(now - days) * datetime::kMsecsPerDay);
    // Rounding can reach a full day: a fraction within half a millisecond of 1 gives 86400000 ms,
    // carried into the next day, so 3 plus such a fraction becomes 4.0.
    if (ms >= 86400000) {
        days += now < 0 ? -1 : 1;
        ms -= 86400000;
    }
    // Integer division drops the milliseconds, e.g. 45296789 ms becomes 45296000 ms.
    const double time = double(ms / 1000 * 1000) / datetime::kMsecsPerDay;
    const double date = double(qint64(days));
    return date >= 0 ? date + time : date - time;
}

ActivePcRegister::Poll ActivePcRegister::poll(const QString& macAddr, const QString& ipAddr,
                                              const QString& hostName, const QString& sender,
                                              DateTimeValue now) {
    // The entry holds the time as date-time text, so it counts to the second.
    return {keyOf(macAddr), Entry{macAddr, entryTime(now), hostName, macAddr, ipAddr, sender}};
}

bool ActivePcRegister::refresh(Poll& poll) {
    const auto it = m_index.constFind(poll.key);
    if (it == m_index.constEnd())
        return false;
    // The entry stays at its position, so m_index needs no change.
    Entry& entry = m_entries[*it];
    refreshTexts(entry, poll.entry, &Entry::name, &Entry::hostName, &Entry::macAddr, &Entry::ipAddr,
                 &Entry::sender);
    entry.time = poll.entry.time;
    return true;
}

bool ActivePcRegister::update(Poll& poll, std::optional<Entry>* dropped) {
    if (refresh(poll))
        return false;
    if (m_entries.size() >= m_maxPcs) {
        // Reached only when the limit is zero or less: there is nothing to evict, so the PC is not
        // entered.
        if (m_entries.isEmpty())
            return false;
        // The first entry with the oldest poll: the one seen longest ago.
        const auto oldest =
            std::min_element(m_entries.cbegin(), m_entries.cend(),
                             [](const Entry& a, const Entry& b) { return a.time < b.time; });
        // min_element returns the first of equal times, so a tie goes to the PC registered
        // earliest.
        const qsizetype at = oldest - m_entries.cbegin();
        ended(m_entries[at], poll.entry.time);
        if (dropped)
            *dropped = std::move(m_entries[at]);
        m_entries.removeAt(at);
        // removeAt shifted the later positions down, so every index is rebuilt before the new PC
        // is filed at the end.
        reindex();
    }
    m_index.insert(poll.key, m_entries.size());
    m_entries.append(std::move(poll.entry));
    return true;
}

QList<ActivePcRegister::Entry> ActivePcRegister::sweep(DateTimeValue now) {
    const DateTimeValue limit = now - datetime::seconds(60);
    QList<Entry> dropped;
    QList<Entry> kept;
    kept.reserve(m_entries.size());
    for (Entry& e : m_entries)
        (e.time >= limit ? kept : dropped).append(std::move(e));
    m_entries = std::move(kept);
    const DateTimeValue hourAgo = now - datetime::seconds(3600);
    // Old departures are pruned before this sweep's are recorded with now.
    m_ended.removeIf([hourAgo](auto it) { return it.value() < hourAgo; });
    for (const Entry& e : dropped)
        ended(e, now);
    // Without drops every PC kept its position, so the index still holds.
    if (!dropped.isEmpty())
        reindex();
    return dropped;
}

void ActivePcRegister::ended(const Entry& entry, DateTimeValue now) {
    m_ended.insert(keyOf(entry.name), now);
}

bool ActivePcRegister::returning(const QString& key, DateTimeValue now) const {
    const auto it = m_ended.constFind(key);
    return it != m_ended.constEnd() && *it >= now - datetime::seconds(3600) &&
           !m_index.contains(key);
}

void ActivePcRegister::reindex() {
    m_index.clear();
    m_index.reserve(m_entries.size());
    for (qsizetype i = 0; i < m_entries.size(); ++i)
        m_index.insert(keyOf(m_entries[i].name), i);
}

QStringList ActivePcRegister::lines() const {
    QStringList out;
    out.reserve(m_entries.size());
    for (const Entry& e : m_entries)
        out.append(e.name + u'=' + e.entryText());
    return out;
}

QString ActivePcRegister::listText() const {
    QString out;
    for (const Entry& e : m_entries)
        out += e.name + u'=' + e.entryText() + QStringLiteral("\r\n");
    return out;
}

} // namespace qelm
