/*
 * Tracks which known PCs were given each message record and which of them read it, and keeps that
 * on disk across a roster file, an append-only journal, an arrival file and an ack file. load()
 * reads all four, then replays the journal over the roster. Polls (contact, answered) change the
 * roster in memory and queue journal lines, which flushJournal() appends and syncJournal() syncs.
 * save() copies the roster under the journal and roster mutexes, writes it outside them, then cuts
 * the journal down to what was flushed during that write. Arrivals and acknowledgements append one
 * line each, and the whole record files are rewritten when an append fails, after forget(), or
 * after prune(). audience() and counts() walk the roster for each record using that record's
 * arrival and acks, and counts() caches its results per record.
 */
#include "server/core/DeliveryTracker.h"

#include "common/RecordCodec.h"
#include "platform/errors/Errors.h"
#include "platform/text/StoredText.h"
#include "platform/text/TextFile.h"
#include "server/core/ServerLogging.h"

#include <QFileInfo>
#include <algorithm>
#include <cmath>
#include <limits>

namespace qelm {

namespace {

// A record file's line: the record key's two fields, then the rest.
QString recordLine(const QString& recordKey, const QStringList& rest) {
    // The key's TAB splits it back into its time text and randam, so a key "T\t42" with rest {"X"}
    // gives the three fields T, 42 and X.
    return tabJoin(recordKey.split(u'\t') + rest, TabMode::Strict);
}

QStringList readIfExists(const QString& path) {
    // A missing file reads as no lines, so a first start begins with empty state.
    return text::exists(path) ? text::readLines(path) : QStringList();
}

} // namespace

QString RecordFacts::keyOf(DateTimeValue time, qint32 randam) {
    // The randam is written in decimal after a TAB, so 42 gives "<time text>\t42", the same form
    // that load() rebuilds from a line's first two fields.
    return datetime::format(time) + u'\t' + QString::number(randam);
}

std::optional<RecordFacts> RecordFacts::of(const QString& recordLine) {
    // Missing fields read as empty through value(), so a short line fails the time or randam parse
    // rather than indexing out of range.
    const QStringList fields = tabSplit(recordLine, TabMode::Strict);
    const auto time = datetime::tryParse(fields.value(field::DateTime));
    const auto randam = readRandam(fields.value(field::Randam));
    if (!time || !randam)
        return std::nullopt;
    return RecordFacts{keyOf(*time, *randam), *time, fields.value(field::GroupName)};
}

DeliveryTracker::Files DeliveryTracker::Files::of(const QString& rosterPath) {
    const QFileInfo info(rosterPath);
    // A name without an extension gets an empty suffix, so the stem is the whole path and "roster"
    // gives "roster_arrival".
    const QString suffix = info.suffix().isEmpty() ? QString() : u'.' + info.suffix();
    // "qelm_pcs.txt" gives "qelm_pcs_arrival.txt" and "qelm_pcs_ack.txt", in the same folder.
    const QString stem = rosterPath.left(rosterPath.size() - suffix.size());
    return {rosterPath, stem + QStringLiteral("_arrival") + suffix,
            stem + QStringLiteral("_ack") + suffix, stem + QStringLiteral("_journal") + suffix};
}

// The order matters: the roster, arrivals and acks are read first, the arrivals are fed to the
// roster oldest first, and the journal is replayed last so its answers apply over the roster file.
void DeliveryTracker::load(const QString& rosterPath) {
    m_files = Files::of(rosterPath);
    qsizetype skipped = 0;
    DeliveryRoster roster = DeliveryRoster::fromLines(readIfExists(m_files.roster), &skipped);
    if (skipped > 0)
        qCWarning(lcDelivery) << skipped << "unreadable entries skipped in" << m_files.roster;

    QHash<QString, DateTimeValue> arrivals;
    for (const QString& line : readIfExists(m_files.arrivals)) {
        const QStringList f = tabSplit(line, TabMode::Strict);
        // Only lines of exactly three fields with a readable exact time count. A repeated key
        // keeps the later line, and empty lines are skipped without a warning.
        const auto at = readExactTime(f.value(2));
        if (f.size() == 3 && at)
            arrivals.insert(f[0] + u'\t' + f[1], *at);
        else if (!line.isEmpty())
            qCWarning(lcDelivery) << "unreadable line skipped in" << m_files.arrivals;
    }
    QHash<QString, Acks> acks;
    for (const QString& line : readIfExists(m_files.acks)) {
        const QStringList f = tabSplit(line, TabMode::Strict);
        const auto at = datetime::tryParse(f.value(5));
        if (f.size() == 6 && at) {
            // The identity is built from the three fields an ack line holds, and its other two
            // members stay empty. A second ack from the same PC for the same record replaces the
            // first.
            const PcIdentity id{f[2], f[3], {}, f[4], {}};
            acks[f[0] + u'\t' + f[1]].insert(DeliveryRoster::keyOf(id.macAddr, id.hostName),
                                             PcAck{id, *at});
        } else if (!line.isEmpty()) {
            qCWarning(lcDelivery) << "unreadable line skipped in" << m_files.acks;
        }
    }
    // The runs' checks know the records that came before; their groups are not kept.
    std::vector<ArrivedRecord> arrived;
    for (auto it = arrivals.cbegin(); it != arrivals.cend(); ++it) {
        // An arrival whose key time cannot be parsed still stays in the arrival map but is not
        // given to the roster's runs.
        if (const auto time = datetime::tryParse(it.key().section(u'\t', 0, 0)))
            arrived.push_back({it.value(), *time, std::nullopt});
    }
    // QHash iteration order is arbitrary, so the arrivals are sorted by arrival time before they
    // reach the roster.
    std::sort(arrived.begin(), arrived.end(),
              [](const ArrivedRecord& a, const ArrivedRecord& b) { return a.arrival < b.arrival; });
    {
        const std::lock_guard lock(m_rosterMutex);
        m_roster = std::move(roster);
        m_roster.setMaxPcs(m_maxPcs);
        for (const Acks& recordAcks : acks) {
            for (auto it = recordAcks.cbegin(); it != recordAcks.cend(); ++it)
                m_roster.markAcknowledged(it.key());
        }
        for (const ArrivedRecord& r : arrived)
            m_roster.arrived(r);
        // The state now matches the files, so nothing needs saving, and cached counts from an
        // earlier load no longer apply.
        m_rosterChanged = false;
        m_counted.clear();
        m_journalPending.clear();
    }
    {
        const std::lock_guard lock(m_recordMutex);
        m_arrivals = std::move(arrivals);
        m_acks = std::move(acks);
        m_recordsChanged = false;
    }
    replayJournal(m_files.journal);
}

namespace {

const QString kAnswered = QStringLiteral("answered");
const QString kContact = QStringLiteral("contact");

// "answered" lines give a span "from;called;answered[;arrivedAfter]"; "contact" lines (a PC
// that entered the roster) the time of its first call.
QString answeredTimes(const CoverageSpan& span) {
    std::vector<DateTimeValue> times{span.from, span.calledAt, span.answeredAt};
    if (span.arrivedAfter)
        times.push_back(*span.arrivedAfter);
    return exactTimesText(times);
}

// A contact line reads as a span whose every time is that of the contact.
std::optional<std::pair<PcIdentity, CoverageSpan>> readJournalLine(const QString& line,
                                                                   bool* contact) {
    const QStringList f = tabSplit(line, TabMode::Strict);
    *contact = f.value(0) == kContact;
    const auto times =
        f.size() == 7 && (*contact || f[0] == kAnswered) ? readExactTimes(f[6]) : std::nullopt;
    const std::size_t n = times ? times->size() : 0;
    // Missing times give n = 0, which fails both tests, so the dereference below only happens on a
    // valid count. A contact needs exactly one time, and an answer needs three or four.
    if (*contact ? n != 1 : n != 3 && n != 4)
        return std::nullopt;
    const std::vector<DateTimeValue>& t = *times;
    // The indices are capped at the last time: with one time they are 0, 0, 0, so every span time
    // is the contact time; with three times they are 0, 1, 2.
    CoverageSpan span{t[0], t[std::min<std::size_t>(1, t.size() - 1)],
                      t[std::min<std::size_t>(2, t.size() - 1)], std::nullopt};
    if (t.size() == 4)
        span.arrivedAfter = t[3];
    return std::pair{PcIdentity{f[1], f[2], f[3], f[4], f[5]}, span};
}

} // namespace

void DeliveryTracker::replayJournal(const QString& path) {
    // The journal mutex is taken before the roster's, the same order flushJournal() and save()
    // use.
    const std::lock_guard journal(m_journalMutex);
    qsizetype replayed = 0, skipped = 0;
    {
        const QStringList lines = readIfExists(path);
        const std::lock_guard lock(m_rosterMutex);
        for (const QString& line : lines) {
            bool contact = false;
            const auto answer = readJournalLine(line, &contact);
            if (!answer) {
                // A line cut by a crash while it was written, or damaged.
                skipped += line.isEmpty() ? 0 : 1;
                continue;
            }
            const auto& [id, span] = *answer;
            const QString key = DeliveryRoster::keyOf(id);
            // Every line, answered or not, first registers the PC at its call time, so an answered
            // line also restores the PC's first contact.
            m_roster.contact(id, key, span.calledAt);
            if (!contact)
                m_roster.answered(id, key, span);
            ++replayed;
        }
        // Written into the roster at the next save, which empties the journal.
        m_rosterChanged = m_rosterChanged || replayed > 0 || skipped > 0;
    }
    if (skipped > 0)
        qCWarning(lcDelivery) << skipped << "unreadable lines skipped in" << path;
    // With no roster path there is no journal file, and journaling() stays false.
    if (m_files.roster.isEmpty())
        return;
    try {
        m_journal.setPath(path);
        // A line cut by a crash would run into the next one: start on a new line.
        const QByteArray bytes = text::exists(path) ? text::readBytes(path) : QByteArray();
        // A trailing partial line gets a CRLF after it, so the next appended line starts cleanly
        // instead of merging with the damaged one.
        if (!bytes.isEmpty() && !bytes.endsWith('\n'))
            m_journal.append("\r\n");
    } catch (const IoError& e) {
        // The answers replayed above are still in the roster, and the next successful save writes
        // them.
        qCWarning(lcDelivery) << "deliveries are kept in memory until the next save:"
                              << e.message();
    }
}

void DeliveryTracker::save() {
    std::optional<DeliveryRoster> roster;
    {
        const std::lock_guard journal(m_journalMutex);
        const std::lock_guard lock(m_rosterMutex);
        // The pending lines are dropped because the copy already holds their answers. An empty
        // since-snapshot starts collecting the lines flushed while the file is written.
        if (m_rosterChanged && !m_files.roster.isEmpty()) {
            roster = m_roster;
            m_rosterChanged = false;
            // The copy holds these answers; what is journaled from now on is kept.
            m_journalPending.clear();
            m_journalSinceSnapshot = QByteArray();
        }
    }
    // The file is written outside the locks, so polls and flushes continue during the write.
    if (roster) {
        try {
            // Formatted outside the lock: polls go on meanwhile.
            text::writeLines(m_files.roster, roster->lines());
        } catch (...) {
            // On failure the roster is marked changed again and the capture stops. The journal is
            // left untouched, so it still holds every answer the roster file lacks.
            const std::lock_guard journal(m_journalMutex);
            m_journalSinceSnapshot.reset();
            const std::lock_guard lock(m_rosterMutex);
            m_rosterChanged = true;
            throw;
        }
        // The journal keeps only what the roster file does not hold.
        const std::lock_guard journal(m_journalMutex);
        // After success the journal is replaced by only the lines flushed during the write,
        // because the file now holds everything before the copy.
        const QByteArray since = m_journalSinceSnapshot.value_or(QByteArray());
        m_journalSinceSnapshot.reset();
        try {
            if (m_journal.isSet()) {
                m_journal.replace(since);
                m_journalUnsynced = false;
            }
        } catch (const IoError& e) {
            // The old lines stay: read again over the new roster, they give nothing new.
            qCWarning(lcDelivery) << "journal not emptied:" << e.message();
        }
    }
    // Record files are handled last, under their own mutex. An IoError there propagates after the
    // roster has already been written.
    const std::lock_guard lock(m_recordMutex);
    if (m_recordsChanged)
        rewriteRecordFiles();
}

DateTimeValue DeliveryTracker::stamp(DateTimeValue now) {
    DateTimeValue last = m_lastStamp.load(std::memory_order_relaxed);
    for (;;) {
        // The result is strictly above every earlier stamp. With last = 100.0 and now = 100.0 it
        // is the next double above 100.0; with now = 105 it is 105.
        const DateTimeValue next =
            std::max(now, std::nextafter(last, std::numeric_limits<double>::infinity()));
        // On a lost race, compare_exchange_weak reloads last with the winner's stamp, and the loop
        // recomputes next from it.
        if (m_lastStamp.compare_exchange_weak(last, next, std::memory_order_relaxed))
            return next;
    }
}

bool DeliveryTracker::contact(const PcIdentity& id, const QString& key, DateTimeValue now,
                              const NewPcGate& admitNew) {
    // When foldedIdentity yields an identity, the call restarts with it and its own key, and the
    // given key is ignored.
    if (const auto folded = foldedIdentity(id))
        return contact(*folded, DeliveryRoster::keyOf(*folded), now, admitNew);
    const std::lock_guard lock(m_rosterMutex);
    const bool known = m_roster.contains(key);
    // The gate is asked only for a PC the roster does not hold, and only when a gate was given.
    if (!known && admitNew && !admitNew())
        return false;
    m_roster.contact(id, key, now);
    m_rosterChanged = true;
    // A new PC is in the audience of what arrives from now on: that survives a crash too.
    if (journaling() && !known && m_roster.contains(key))
        m_journalPending += m_journalLines.line(kContact, id, exactTimeText(now));
    return true;
}

bool DeliveryTracker::answered(const PcIdentity& id, const QString& key, const CoverageSpan& span,
                               bool carriedRecords, const NewPcGate& admitNew) {
    if (const auto folded = foldedIdentity(id))
        return answered(*folded, DeliveryRoster::keyOf(*folded), span, carriedRecords, admitNew);
    const std::lock_guard lock(m_rosterMutex);
    const bool known = m_roster.contains(key);
    if (!known && admitNew && !admitNew())
        return false;
    // fresh is the roster's own report on the answer, and it decides whether a known PC's answer
    // is worth journaling.
    const bool fresh = m_roster.answered(id, key, span);
    m_rosterChanged = true;
    // An answer that gave nothing new needs no line: the runs without it give the same. A
    // new PC's line keeps its first contact.
    if (journaling() && ((fresh && carriedRecords) || (!known && m_roster.contains(key))))
        m_journalPending += m_journalLines.line(kAnswered, id, answeredTimes(span));
    return true;
}

void DeliveryTracker::flushJournal() {
    const std::lock_guard journal(m_journalMutex);
    QByteArray lines;
    {
        const std::lock_guard lock(m_rosterMutex);
        // Pending lines are taken under the roster mutex, and the write happens outside it, so
        // polls are never held up by disk I/O.
        lines.swap(m_journalPending);
    }
    // Without a journal file the lines are dropped, and the roster still holds their answers until
    // the next save.
    if (lines.isEmpty() || !m_journal.isSet())
        return;
    try {
        m_journal.append(lines);
        m_journalUnsynced = true;
        // A save is writing the roster, so these lines must survive its journal replacement.
        if (m_journalSinceSnapshot)
            *m_journalSinceSnapshot += lines;
    } catch (const IoError& e) {
        // The roster holds them; the next save writes them.
        qCWarning(lcDelivery) << "deliveries not journaled:" << e.message();
    }
}

void DeliveryTracker::syncJournal() {
    const std::lock_guard journal(m_journalMutex);
    // Nothing has been appended since the last sync or replace, so there is nothing to sync.
    if (!m_journalUnsynced)
        return;
    try {
        m_journal.sync();
        m_journalUnsynced = false;
    } catch (const IoError& e) {
        qCWarning(lcDelivery) << "journal not synced:" << e.message();
    }
}

void DeliveryTracker::appendRecordLine(const QString& path, const QStringList& fields) {
    // Before load() the path is empty and nothing is written.
    if (path.isEmpty())
        return;
    try {
        if (!text::exists(path))
            text::ensureExists(path);
        text::appendLine(path, tabJoin(fields, TabMode::Strict));
    } catch (const IoError& e) {
        // Kept in memory, and the whole files written now; when that fails too the caller
        // hears of it (the next save tries again).
        qCWarning(lcDelivery) << "cannot append to" << path << ":" << e.message()
                              << "; writing the whole file";
        // Callers hold m_recordMutex, which rewriteRecordFiles() needs. If that rewrite throws,
        // the IoError reaches the caller with m_recordsChanged still set.
        m_recordsChanged = true;
        rewriteRecordFiles();
    }
}

void DeliveryTracker::recordArrival(const RecordFacts& record, DateTimeValue now) {
    bool known = false;
    {
        const std::lock_guard lock(m_recordMutex);
        // A known arrival whose line was written is done. A known but unwritten one skips stamping
        // and only retries its write.
        known = m_arrivals.contains(record.key);
        if (known && !m_unwrittenArrivals.contains(record.key))
            return;
    }
    if (!known) {
        // Stamped under the roster's mutex: an answer stamped later finds it in the runs'
        // checks.
        const std::lock_guard lock(m_rosterMutex);
        // Stamping and noting the arrival under the same mutex that polls use means no answer can
        // be stamped between the two steps.
        now = stamp(now);
        m_roster.arrived({now, record.time, record.group});
    }
    const std::lock_guard lock(m_recordMutex);
    if (!known) {
        // Another thread may have noted it meanwhile: the first note stands.
        if (m_arrivals.contains(record.key) && !m_unwrittenArrivals.contains(record.key))
            return;
        if (!m_arrivals.contains(record.key))
            m_arrivals.insert(record.key, now);
    }
    // The key is marked unwritten before the append, so a throw leaves it marked for a later
    // retry. The line uses the stored time, so a retry writes the first arrival.
    m_unwrittenArrivals.insert(record.key);
    appendRecordLine(m_files.arrivals, record.key.split(u'\t')
                                           << exactTimeText(m_arrivals.value(record.key)));
    m_unwrittenArrivals.remove(record.key);
}

void DeliveryTracker::arrived(const RecordFacts& record, DateTimeValue now) {
    try {
        recordArrival(record, now);
    } catch (const IoError& e) {
        // Only the message text changes; the exception type stays IoError.
        throw IoError(
            QStringLiteral("the message is stored, but its arrival could not be recorded: %1")
                .arg(e.message()));
    }
}

void DeliveryTracker::seen(const std::vector<RecordFacts>& records, DateTimeValue now) {
    for (const RecordFacts& record : records) {
        try {
            // One record's failure does not stop the rest: each arrival is tried on its own.
            recordArrival(record, now);
        } catch (const IoError& e) {
            qCWarning(lcDelivery) << "the arrival of" << record.key
                                  << "is kept in memory until the next save:" << e.message();
        }
    }
}

DeliveryTracker::Ack DeliveryTracker::acknowledge(const RecordFacts& record,
                                                  const PcIdentity& given, DateTimeValue now) {
    // Only the MAC and host name form the PC's key, so the same PC acknowledging under another
    // sender is still a repeat.
    const PcIdentity id = foldedIdentity(given).value_or(given);
    const QString pcKey = DeliveryRoster::keyOf(id.macAddr, id.hostName);
    {
        const std::lock_guard lock(m_rosterMutex);
        // The roster mutex is released before the record mutex is taken, so the two are never held
        // together.
        const KnownPc* const pc = m_roster.find(pcKey);
        if (pc == nullptr)
            return Ack::UnknownPc;
        if (!pc->reachedBy(record.group))
            return Ack::NotReached;
    }
    {
        const std::lock_guard lock(m_recordMutex);
        // The ack is inserted before its line is written, so a fallback rewrite of the whole file
        // includes it.
        Acks& acks = m_acks[record.key];
        if (acks.contains(pcKey))
            return Ack::Repeated;
        acks.insert(pcKey, PcAck{id, now});
        appendRecordLine(m_files.acks, record.key.split(u'\t')
                                           << id.macAddr << id.hostName << id.sender
                                           << datetime::formatWithMsecs(now));
    }
    const std::lock_guard lock(m_rosterMutex);
    m_roster.markAcknowledged(pcKey);
    return Ack::Recorded;
}

bool DeliveryTracker::knowsPc(const QString& macAddr, const QString& hostName) const {
    // Both fields go through storedField first, so they match keys built from stored identities.
    const QString key =
        DeliveryRoster::keyOf(text::storedField(macAddr), text::storedField(hostName));
    const std::lock_guard lock(m_rosterMutex);
    return m_roster.contains(key);
}

bool DeliveryTracker::knows(const QString& recordKey) const {
    const std::lock_guard lock(m_recordMutex);
    return m_arrivals.contains(recordKey) || m_acks.contains(recordKey);
}

void DeliveryTracker::forget(const QString& recordKey) {
    {
        const std::lock_guard lock(m_recordMutex);
        const bool arrival = m_arrivals.remove(recordKey);
        const bool acks = m_acks.remove(recordKey);
        // Nothing is marked changed for an unknown key, so forgetting it twice costs no rewrite.
        m_recordsChanged = m_recordsChanged || arrival || acks;
    }
    const std::lock_guard lock(m_rosterMutex);
    // The cached counts are dropped under the roster mutex, taken only after the record mutex is
    // released.
    m_counted.remove(recordKey);
}

std::pair<DateTimeValue, DeliveryTracker::Acks>
DeliveryTracker::recordState(const RecordFacts& record) const {
    // A record posted before arrivals were kept (or added by hand) counts as arriving at
    // its own time.
    return {m_arrivals.value(record.key, record.time), m_acks.value(record.key)};
}

template <typename Visit>
void DeliveryTracker::forEachInAudience(const RecordFacts& record, DateTimeValue arrival,
                                        const Acks& acks, Visit visit) const {
    for (const KnownPc& pc : m_roster.pcs()) {
        if (!pc.reachedBy(record.group))
            continue;
        // Delivery comes from the PC's runs. An ack then caps it: delivered at 120 with an ack at
        // 100 becomes 100.
        std::optional<DateTimeValue> delivered = pc.deliveredAt(record.time, arrival);
        std::optional<DateTimeValue> read;
        if (!acks.isEmpty()) {
            const auto ack = acks.constFind(pc.key);
            if (ack != acks.constEnd()) {
                read = ack->time;
                // Read means it got there, whatever the runs say.
                if (!delivered || *delivered > ack->time)
                    delivered = ack->time;
            }
        }
        // A PC that came after the record is in its audience once it was given it.
        if (pc.firstContact > arrival && !delivered)
            continue;
        // A PC first contacted after the record arrived is visited only if it was delivered the
        // record, whether by its runs or an ack.
        visit(pc, delivered, read);
    }
}

QList<DeliveryEntry> DeliveryTracker::audience(const RecordFacts& record) const {
    std::pair<DateTimeValue, Acks> state;
    {
        const std::lock_guard lock(m_recordMutex);
        // The state is copied under the record mutex, so the roster walk below holds only the
        // roster mutex.
        state = recordState(record);
    }
    QList<DeliveryEntry> waiting;
    QList<DeliveryEntry> reached;
    const std::lock_guard lock(m_rosterMutex);
    forEachInAudience(record, state.first, state.second,
                      [&](const KnownPc& pc, std::optional<DateTimeValue> delivered,
                          std::optional<DateTimeValue> read) {
                          (delivered ? reached : waiting)
                              .append({pc.id.macAddr, pc.id.hostName, pc.id.ipAddr, pc.id.sender,
                                       pc.id.groupName, delivered, read});
                      });
    return waiting + reached;
}

std::vector<DeliveryCounts> DeliveryTracker::counts(const std::vector<RecordFacts>& records) {
    std::vector<std::pair<DateTimeValue, Acks>> states;
    states.reserve(records.size());
    {
        const std::lock_guard lock(m_recordMutex);
        for (const RecordFacts& r : records)
            states.push_back(recordState(r));
    }
    {
        // What the roster's changes may have altered is counted again below. A change made
        // after this is taken by the next call.
        const std::lock_guard lock(m_rosterMutex);
        // The changes are taken once per call. A fully changed roster drops the whole cache;
        // otherwise only records whose time or arrival the changes touch are dropped.
        const CountChanges changes = m_roster.takeCountChanges();
        if (changes.everything)
            m_counted.clear();
        else
            m_counted.removeIf(
                [&changes](auto it) { return changes.touches(it->time, it->arrival); });
    }
    std::vector<DeliveryCounts> out;
    out.reserve(records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        const RecordFacts& record = records[i];
        const auto& [arrival, acks] = states[i];
        // One record at a time, so that polls wait for one pass over the roster at most.
        const std::lock_guard lock(m_rosterMutex);
        const auto known = m_counted.constFind(record.key);
        // A cache hit needs the same time, arrival, group and ack count, so a third ack after two
        // forces a recount.
        if (known != m_counted.constEnd() && known->time == record.time &&
            known->arrival == arrival && known->group == record.group &&
            known->acks == acks.size()) {
            out.push_back(known->counts);
            continue;
        }
        DeliveryCounts c;
        forEachInAudience(record, arrival, acks,
                          [&c](const KnownPc&, std::optional<DateTimeValue> delivered,
                               std::optional<DateTimeValue> read) {
                              ++c.audience;
                              c.delivered += delivered ? 1 : 0;
                              c.read += read ? 1 : 0;
                          });
        // The cache stores what the counts were taken for, and the comparison above checks exactly
        // those values.
        m_counted.insert(record.key, {c, record.time, arrival, record.group, acks.size()});
        out.push_back(c);
    }
    return out;
}

void DeliveryTracker::prune(DateTimeValue rosterCutOff, DateTimeValue recordCutOff,
                            const QSet<QString>& kept) {
    {
        const std::lock_guard lock(m_rosterMutex);
        // Dropping arrivals before the cut-off changes only the runs' checks, so it alone does not
        // mark the roster for saving.
        if (m_roster.prune(rosterCutOff, recordCutOff))
            m_rosterChanged = true;
        m_roster.forgetArrivalsBefore(recordCutOff);
    }
    {
        const std::lock_guard lock(m_recordMutex);
        const auto gone = [&](const QString& key) {
            if (kept.contains(key))
                return false;
            const auto time = datetime::tryParse(key.section(u'\t', 0, 0));
            // A key whose time cannot be parsed is dropped unless kept; kept overrides the date
            // check.
            return !time || *time < recordCutOff;
        };
        const auto dropped = m_arrivals.removeIf([&](auto it) { return gone(it.key()); }) +
                             m_acks.removeIf([&](auto it) { return gone(it.key()); });
        m_recordsChanged = m_recordsChanged || dropped > 0;
    }
    // save() writes whatever changed above, and its IoError reaches the caller.
    save();
}

void DeliveryTracker::rewriteRecordFiles() {
    // Callers hold m_recordMutex. Without a roster path there are no files to write.
    if (m_files.roster.isEmpty())
        return;
    QStringList arrivals;
    arrivals.reserve(m_arrivals.size());
    for (auto it = m_arrivals.cbegin(); it != m_arrivals.cend(); ++it)
        arrivals.append(recordLine(it.key(), {exactTimeText(it.value())}));
    QStringList acks;
    for (auto it = m_acks.cbegin(); it != m_acks.cend(); ++it) {
        for (const PcAck& ack : it.value())
            acks.append(recordLine(it.key(), {ack.id.macAddr, ack.id.hostName, ack.id.sender,
                                              datetime::formatWithMsecs(ack.time)}));
    }
    // Oldest records first, as the appends left them.
    arrivals.sort();
    acks.sort();
    // If either write throws, the flags stay set and the unwritten set is kept, so the next save
    // tries again.
    text::writeLines(m_files.arrivals, arrivals);
    text::writeLines(m_files.acks, acks);
    m_recordsChanged = false;
    m_unwrittenArrivals.clear();
}

void DeliveryTracker::setMaxPcs(std::size_t maxPcs) {
    const std::lock_guard lock(m_rosterMutex);
    // The value is kept as well as passed on, so load() can hand it to a freshly read roster.
    m_maxPcs = maxPcs;
    m_roster.setMaxPcs(maxPcs);
}

qsizetype DeliveryTracker::rosterSize() const {
    const std::lock_guard lock(m_rosterMutex);
    return m_roster.size();
}

} // namespace qelm
