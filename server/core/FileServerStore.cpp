#include "server/core/FileServerStore.h"

#include "common/MessageRequest.h"
#include "common/RecordCodec.h"
#include "platform/errors/Errors.h"
#include "platform/text/TextFile.h"
#include "server/core/ArrivalOrder.h"
#include "server/core/Backup.h"
#include "server/core/PcKeyFile.h"

#include <QFileInfo>
#include <QScopeGuard>
#include <QSet>

namespace qelm {
namespace {

// Set while this thread posts a record: the waiting calls hear of it only once its arrival
// is noted, so that an answer giving it is stamped after its arrival (else the delivery
// records would take it for a record that came after that answer).
thread_local bool t_posting = false;

} // namespace

FileServerStore::FileServerStore(const Clock& clock, Settings settings)
    : m_clock(clock)
    , m_settings(std::move(settings))
    , m_store(clock) {
    m_store.setArrivalListener([this](const QStringList& records) {
        // Arrived when the store has them, whoever wrote them: before any answer gives them.
        noteArrivals(records);
        if (!t_posting)
            wake();
    });
}

void FileServerStore::load(const ServerSettings& settings) {
    m_deliveries.load(settings.sc_rosterFileName);
}

std::unique_ptr<PcKeyStore> FileServerStore::openPcKeys(const ServerSettings& settings) {
    return std::make_unique<PcKeyFile>(PcKeyFile::pathFor(settings.sc_rosterFileName));
}

QStringList FileServerStore::files(const ServerSettings& s) const {
    const DeliveryTracker::Files delivery = DeliveryTracker::Files::of(s.sc_rosterFileName);
    return {s.sc_dataFileName,   ArrivalOrder::pathFor(s.sc_dataFileName),
            s.sc_backupFileName, delivery.roster,
            delivery.arrivals,   delivery.acks};
}

QStringList FileServerStore::writtenFiles(const ServerSettings& s) const {
    return {s.sc_dataFileName, s.sc_backupFileName};
}

bool FileServerStore::healthy() {
    const QFileInfo data(m_settings.dataFileName());
    return data.isFile() && data.isReadable();
}

void FileServerStore::post(const QStringList& MSG) {
    // The waits hear of the store's news at the end, also when the append fails (the store
    // may have found another program's records meanwhile).
    t_posting = true;
    const auto tellWaits = qScopeGuard([this] {
        t_posting = false;
        wake();
    });
    m_store.append(m_settings.dataFileName(), MSG);
    if (const auto facts = RecordFacts::of(message_request::recordLine(MSG)))
        m_deliveries.arrived(*facts, m_clock.nowValue());
}

QStringList FileServerStore::records(bool reduce) {
    return m_store.records(m_settings.dataFileName(), reduce);
}

bool FileServerStore::remove(DateTimeValue dateTime, qint32 randam) {
    // A backup run copies the records it moves to the backup file before the data file loses
    // them: a record it moves must not be deleted in between, or it would live on in the
    // backup file. Only records old enough to move wait for a running backup.
    const DateTimeValue cutOff = m_clock.nowValue() -
                                 datetime::days(m_settings.all().sc_dataPreservationDays) +
                                 datetime::seconds(60);
    std::unique_lock<std::mutex> run(m_backupMutex, std::defer_lock);
    if (dateTime < cutOff)
        run.lock();
    const bool removed = m_store.remove(m_settings.dataFileName(), dateTime, randam);
    if (removed)
        m_deliveries.forget(RecordFacts::keyOf(dateTime, randam));
    return removed;
}

ServerStore::Poll FileServerStore::poll(const PcIdentity& id, DateTimeValue since,
                                        const NewPcGate& gate) {
    const DateTimeValue now = m_clock.nowValue();
    // Taken before the selection: what arrived earlier is in it.
    const DateTimeValue answeredAt = m_deliveries.stamp(now);
    Poll poll;
    poll.records = m_store.select(m_settings.dataFileName(), since, now, id.groupName);
    poll.admitted = m_deliveries.answered(id, DeliveryRoster::keyOf(id),
                                          CoverageSpan{since, answeredAt, answeredAt, std::nullopt},
                                          !poll.records.isEmpty(), gate);
    // On disk (as far as a killed server is concerned) before the answer goes out.
    m_deliveries.flushJournal();
    return poll;
}

ServerStore::Wait FileServerStore::beginWait(const WaitRequest& request, bool watcher,
                                             const NewPcGate& gate) {
    PcIdentity id{request.macAddr, request.hostName, request.ipAddr, request.sender,
                  request.groupName};
    QString key = DeliveryRoster::keyOf(id);
    const DateTimeValue calledAt = m_deliveries.stamp(m_clock.nowValue());
    Wait wait;
    wait.admitted = !watcher && m_deliveries.contact(id, key, calledAt, gate);
    // The answer gives what arrived after the cursor (or, without one the store knows, the
    // records from lastDateTime, then what arrives while the call is held).
    const bool byCursor =
        request.cursor && m_store.knows(m_settings.dataFileName(), *request.cursor);
    const DateTimeValue from = byCursor ? request.cursor->time : request.lastDateTime;
    const DateTimeValue arrivedAfter = byCursor ? request.cursor->time : calledAt;
    wait.note = [this, id = std::move(id), key = std::move(key), from, calledAt, arrivedAfter,
                 noted = wait.admitted](const std::optional<WaitSelection>& selection) {
        // Stamped after the selection: a record arriving in between counts as given, and the
        // cursor of the next wait gives it indeed.
        if (selection && noted)
            m_deliveries.answered(
                id, key,
                CoverageSpan{from, calledAt, m_deliveries.stamp(m_clock.nowValue()), arrivedAfter},
                !selection->records.isEmpty());
    };
    return wait;
}

WaitSelection FileServerStore::select(const WaitRequest& r) {
    const QString path = m_settings.dataFileName();
    bool byCursor = false;
    WaitSelection selection = m_store.arrivals(path, r.cursor, r.lastDateTime, m_clock.nowValue(),
                                               r.groupName, &byCursor);
    // What arrived after the cursor may have been brought into the store by another thread a
    // moment ago and not be noted yet: its arrival must come before the stamps of the answers
    // that give it.
    if (byCursor)
        noteArrivals(selection.records);
    return selection;
}

std::optional<DateTimeValue> FileServerStore::nextDue(DateTimeValue now) {
    return m_store.nextDue(m_settings.dataFileName(), now);
}

bool FileServerStore::dataFileChanged() {
    return !m_store.holdsCurrent(m_settings.dataFileName());
}

void FileServerStore::noteArrivals(const QStringList& records) {
    if (records.isEmpty())
        return;
    std::vector<RecordFacts> facts;
    facts.reserve(std::size_t(records.size()));
    for (const QString& line : records) {
        if (auto f = RecordFacts::of(line))
            facts.push_back(std::move(*f));
    }
    m_deliveries.seen(facts, m_clock.nowValue());
}

void FileServerStore::retain(const ServerSettings& s, DateTimeValue now) {
    const std::lock_guard run(m_backupMutex);
    moveOldRecords(s, now, m_store);
    // The records still in the data file keep their delivery records whatever their age.
    QSet<QString> kept;
    for (const QString& line : m_store.records(s.sc_dataFileName, false)) {
        if (const auto facts = RecordFacts::of(line))
            kept.insert(facts->key);
    }
    m_deliveries.prune(now - datetime::days(s.sc_rosterDays),
                       now - datetime::days(s.sc_backupPreservationDays), kept);
}

std::optional<QString> FileServerStore::findRecord(DateTimeValue dateTime, qint32 randam) {
    return findRecords({MessageKey{dateTime, randam}}).front();
}

std::vector<std::optional<QString>>
FileServerStore::findRecords(const std::vector<std::optional<MessageKey>>& keys) {
    std::vector<std::optional<QString>> found(keys.size());
    const QString dataFile = m_settings.dataFileName();
    // Only records the delivery records know are looked for in the backup file: an unknown
    // key costs no read of that file.
    std::vector<std::size_t> backedUp;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (!keys[i])
            continue;
        found[i] = m_store.find(dataFile, keys[i]->dateTime, keys[i]->randam);
        if (!found[i] && m_deliveries.knows(RecordFacts::keyOf(keys[i]->dateTime, keys[i]->randam)))
            backedUp.push_back(i);
    }
    if (backedUp.empty())
        return found;
    // A backup run moving a record meanwhile has it in one of the two files when it ends.
    const std::lock_guard run(m_backupMutex);
    std::vector<std::size_t> missing;
    for (const std::size_t i : backedUp) {
        found[i] = m_store.find(dataFile, keys[i]->dateTime, keys[i]->randam);
        if (!found[i])
            missing.push_back(i);
    }
    const QString backupFile = m_settings.all().sc_backupFileName;
    if (missing.empty() || !text::exists(backupFile))
        return found;
    // One read of the backup file for all of them; the first record of a key counts.
    for (const QString& line : text::readLines(backupFile)) {
        const QStringList fields = tabSplit(line, TabMode::Strict);
        if (fields.value(field::Marker) != kRecordMarker)
            continue;
        const auto time = datetime::tryParse(fields.value(field::DateTime));
        bool ok = false;
        const qint32 randam = fields.value(field::Randam).toInt(&ok);
        if (!time || !ok)
            continue;
        for (const std::size_t i : missing) {
            if (!found[i] && keys[i]->dateTime == *time && keys[i]->randam == randam)
                found[i] = line;
        }
    }
    return found;
}

bool FileServerStore::acknowledge(DateTimeValue dateTime, qint32 randam, const PcIdentity& id) {
    const std::optional<QString> record = findRecord(dateTime, randam);
    const std::optional<RecordFacts> facts = record ? RecordFacts::of(*record) : std::nullopt;
    if (!facts)
        return false;
    const DeliveryTracker::Ack ack = m_deliveries.acknowledge(*facts, id, m_clock.nowValue());
    return ack == DeliveryTracker::Ack::Recorded || ack == DeliveryTracker::Ack::Repeated;
}

QList<DeliveryEntry> FileServerStore::audience(DateTimeValue dateTime, qint32 randam) {
    const std::optional<QString> record = findRecord(dateTime, randam);
    const std::optional<RecordFacts> facts = record ? RecordFacts::of(*record) : std::nullopt;
    if (!facts)
        throw Error(QStringLiteral("no message of %1 with randam %2 in the data or backup file")
                        .arg(datetime::format(dateTime))
                        .arg(randam));
    return m_deliveries.audience(*facts);
}

std::vector<std::optional<DeliveryCounts>> FileServerStore::counts(const QStringList& records) {
    std::vector<RecordFacts> facts;
    std::vector<std::optional<DeliveryCounts>> out(std::size_t(records.size()));
    std::vector<std::size_t> rows;
    for (qsizetype i = 0; i < records.size(); ++i) {
        if (auto f = RecordFacts::of(records[i])) {
            facts.push_back(std::move(*f));
            rows.push_back(std::size_t(i));
        }
    }
    const std::vector<DeliveryCounts> counts = m_deliveries.counts(facts);
    for (std::size_t i = 0; i < rows.size(); ++i)
        out[rows[i]] = counts[i];
    return out;
}

std::vector<std::optional<DeliveryCounts>>
FileServerStore::counts(const std::vector<std::optional<MessageKey>>& keys) {
    QStringList records;
    records.reserve(qsizetype(keys.size()));
    for (const std::optional<QString>& record : findRecords(keys))
        records.append(record.value_or(QString()));
    return counts(records);
}

} // namespace qelm
