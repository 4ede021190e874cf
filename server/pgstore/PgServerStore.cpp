#include "server/pgstore/PgServerStore.h"

#include "common/MessageRequest.h"
#include "platform/errors/Errors.h"
#include "server/pgstore/PgPcKeys.h"
#include "server/pgstore/PgSchema.h"
#include "server/pgstore/PgStoreLogging.h"

#include <algorithm>
#include <limits>

namespace qelm {
namespace {

// Day counts beyond any record's time, for "every record".
constexpr DateTimeValue kEarliest = -1e7;
constexpr DateTimeValue kLatest = 1e7;

void splitRows(std::vector<StoredRecord>&& rows, QStringList& records,
               std::vector<qint64>& arrivals) {
    records.reserve(qsizetype(rows.size()));
    arrivals.reserve(rows.size());
    for (StoredRecord& row : rows) {
        records.append(std::move(row.line));
        arrivals.push_back(row.arrival);
    }
}

// `gate`, setting `admitted` to its last answer: false when it kept a new PC out.
ServerStore::NewPcGate noting(const ServerStore::NewPcGate& gate, bool& admitted) {
    if (!gate)
        return {};
    return [&gate, &admitted] {
        return admitted = gate();
    };
}

} // namespace

PgServerStore::PgServerStore(const QString& url, const Clock& clock,
                             PgContactWriter::Options contacts)
    : m_clock(clock)
    , m_messages(url, clock)
    , m_session(url, clock, pgschema::upgrade)
    , m_roster(m_session)
    , m_activePcs(m_session)
    , m_contacts(url, clock, m_roster, m_activePcs, contacts)
    , m_url(url) {
}

PgServerStore::~PgServerStore() = default;

std::unique_ptr<PcKeyStore> PgServerStore::openPcKeys(const ServerSettings& settings) {
    auto keys = std::make_unique<PgPcKeys>(m_session);
    keys->setMaxPcs(std::size_t(std::max(0, settings.sc_maxPcs)));
    return keys;
}

void PgServerStore::setMaxPcs(std::size_t maxPcs) {
    const qint64 bound = qint64(std::min<std::size_t>(maxPcs, std::numeric_limits<qint64>::max()));
    m_roster.setMaxPcs(bound);
    m_activePcs.setMaxPcs(bound);
}

void PgServerStore::load(const ServerSettings& /*settings*/) {
    m_reachedAtStart = m_messages.available() && m_session.available();
    if (!m_waker) {
        m_waker = std::make_unique<PgWaker>(m_url, m_clock);
        QObject::connect(m_waker.get(), &PgWaker::woken, [this] {
            forgetKnown();
            wake();
        });
    }
}

QString PgServerStore::startUpNote() {
    if (m_reachedAtStart)
        return QStringLiteral("QelmServer: messages, roster and PC keys in the database of "
                              "databaseUrl");
    return QStringLiteral("QelmServer: the database of databaseUrl cannot be reached now: calls "
                          "are answered 503 until it can");
}

void PgServerStore::post(const QStringList& MSG) {
    m_messages.append(message_request::recordLine(MSG));
    forgetKnown();
    // The notification wakes the other servers; this one's calls need not wait for it.
    wake();
}

QStringList PgServerStore::records(bool reduce) {
    QStringList records;
    std::vector<qint64> arrivals;
    splitRows(m_messages.select(kEarliest, reduce ? m_clock.nowValue() : kLatest, QString()),
              records, arrivals);
    return records;
}

bool PgServerStore::remove(DateTimeValue dateTime, qint32 randam) {
    const bool removed = m_messages.remove(dateTime, randam);
    if (removed) {
        forgetKnown();
        wake();
    }
    return removed;
}

ServerStore::Poll PgServerStore::poll(const PcIdentity& id, DateTimeValue since,
                                      const NewPcGate& gate) {
    const DateTimeValue now = m_clock.nowValue();
    Poll poll;
    std::vector<qint64> arrivals;
    splitRows(m_messages.select(since, now, id.groupName), poll.records, arrivals);
    if (!namesPc(id))
        return poll;
    if (arrivals.empty())
        poll.admitted = contact(id, now, gate);
    else
        m_roster.delivered(id, arrivals, now, noting(gate, poll.admitted));
    return poll;
}

ServerStore::Wait PgServerStore::beginWait(const WaitRequest& request, bool watcher,
                                           const NewPcGate& gate) {
    Wait wait;
    wait.admitted = !watcher;
    if (watcher)
        return wait;
    const PcIdentity id{request.macAddr, request.hostName, request.ipAddr, request.sender,
                        request.groupName};
    // A PC kept out is still answered; its deliveries are not kept (answersNoted keeps only
    // those of PCs in the roster).
    wait.admitted = contact(id, m_clock.nowValue(), gate);
    wait.note = [this, key = PgRoster::keyOf(id)](const std::optional<WaitSelection>& selection) {
        if (!selection || selection->arrivals.empty())
            return;
        const std::lock_guard lock(m_pendingMutex);
        for (const qint64 arrival : selection->arrivals)
            m_pending.push_back({key, arrival});
    };
    return wait;
}

bool PgServerStore::contact(const PcIdentity& id, DateTimeValue now, const NewPcGate& gate) {
    PgRoster::Row row = PgRoster::rowOf(id, now);
    const QString key = QString::fromUtf8(row.front());
    // Written (or queued) within the minute: known, or let in then.
    if (!m_roster.due(key, now))
        return true;
    try {
        // The gate counts new PCs only: a read (no commit) tells whether the PC is one.
        if (gate && !m_roster.knows(key) && !gate()) {
            // Asked again at its next call, not a minute later.
            m_roster.giveBack(key);
            return false;
        }
    } catch (...) {
        m_roster.giveBack(key);
        throw;
    }
    m_contacts.contact(std::move(row));
    return true;
}

void PgServerStore::forgetKnown() {
    const std::lock_guard lock(m_knownMutex);
    ++m_knownGeneration;
    m_knownFresh = false;
}

std::optional<PgServerStore::Known> PgServerStore::known(DateTimeValue now) {
    if (!m_waker)
        return std::nullopt;
    const quint64 epoch = m_waker->listenEpoch();
    if (epoch % 2 == 0)
        return std::nullopt;
    quint64 generation = 0;
    {
        const std::lock_guard lock(m_knownMutex);
        if (m_knownFresh && m_knownEpoch == epoch) {
            if (m_knownTime && *m_knownTime > now)
                return std::nullopt;
            return Known{m_knownArrival, m_knownTime.value_or(kEarliest), m_knownGeneration};
        }
        generation = m_knownGeneration;
    }
    // Read while listening: a post committed after this read notifies, and makes it stale.
    const PgMessageStore::Latest latest = m_messages.latest();
    const std::lock_guard lock(m_knownMutex);
    if (m_knownGeneration != generation || m_waker->listenEpoch() != epoch)
        return std::nullopt;
    m_knownFresh = true;
    m_knownEpoch = epoch;
    m_knownArrival = latest.arrival;
    m_knownTime = latest.time;
    if (latest.time && *latest.time > now)
        return std::nullopt;
    return Known{latest.arrival, latest.time.value_or(kEarliest), generation};
}

WaitSelection PgServerStore::select(const WaitRequest& r) {
    const DateTimeValue now = m_clock.nowValue();
    const QString identity = m_messages.identity();
    const bool byCursor = r.cursor && r.cursor->run == identity;
    // Every held call is looked at again after each post, and each answered PC comes back
    // at once: a cursor that stands where the database stands is answered from what this
    // server knows, without a query, and held where the others stand.
    const std::optional<Known> before = known(now);
    // A cursor past what this server knows (given by another server whose news has not
    // reached this one yet) is asked of the database.
    if (byCursor && before && qint64(r.cursor->seq) == before->arrival &&
        r.cursor->time >= before->time) {
        WaitSelection selection;
        selection.next = {identity, r.cursor->seq, now};
        selection.held = WaitCursor{identity, quint64(before->arrival), before->time};
        return selection;
    }
    const SharedSelections::Place place{byCursor ? std::optional<qint64>(qint64(r.cursor->seq))
                                                 : std::nullopt,
                                        byCursor ? r.cursor->time : r.lastDateTime, r.groupName};
    const auto read = [&] {
        return m_messages.waitRows(place.arrivalAfter, place.after, place.after, now, place.group);
    };
    // Shared only while this server can vouch for what the database holds.
    PgMessageStore::WaitRows rows =
        before ? m_selections.rows(place, now, before->generation, before->time, read) : read();
    WaitSelection selection;
    splitRows(std::move(rows.records), selection.records, selection.arrivals);
    selection.next = {identity, quint64(rows.last), now};
    // Nothing stored after rows.last is dated later than the Known time: a call held here
    // stands where calls held at other moments stand, and one selection serves them all.
    if (const std::optional<Known> after = known(now); after && after->arrival == rows.last)
        selection.held = WaitCursor{identity, quint64(rows.last), after->time};
    return selection;
}

std::optional<DateTimeValue> PgServerStore::nextDue(DateTimeValue now) {
    return m_messages.nextDue(now);
}

void PgServerStore::answersNoted() {
    std::vector<PgRoster::Delivery> pending;
    {
        const std::lock_guard lock(m_pendingMutex);
        pending.swap(m_pending);
    }
    if (pending.empty())
        return;
    // The roster holds the answered PCs before their deliveries are written.
    m_contacts.flush();
    try {
        m_roster.delivered(pending, m_clock.nowValue());
    } catch (const Error& e) {
        if (const auto held = m_deliveryWarnings.pass())
            qCWarning(lcPgStore) << "deliveries of" << pending.size()
                                 << "answers not recorded:" << e.message() << heldBackNote(*held);
    }
}

void PgServerStore::polled(const ActivePcRegister::Poll& poll) {
    if (m_activePcs.due(poll))
        m_contacts.polled(poll);
}

std::optional<QList<ActivePcRegister::Entry>> PgServerStore::activePcs(DateTimeValue now) {
    m_contacts.flush();
    return m_activePcs.list(now);
}

DateTimeValue PgServerStore::skipIfRunSince(DateTimeValue now, qint32 hours) {
    if (hours <= 0)
        return kLatest;
    const DateTimeValue interval = hours / 24.0; // in days
    // A little less than the interval: the timers of the servers fire up to a minute late,
    // and the run of the interval before must not make this one skip.
    return now - interval + std::min(datetime::seconds(300), interval / 2);
}

void PgServerStore::retain(const ServerSettings& s, DateTimeValue now) {
    const RetentionResult result =
        m_messages.runRetention({.now = now,
                                 .dataCutOff = now - datetime::days(s.sc_dataPreservationDays),
                                 .backupCutOff = now - datetime::days(s.sc_backupPreservationDays),
                                 .skipIfRunSince = skipIfRunSince(now, s.sc_backupIntervalTime)});
    if (result.outcome != RetentionResult::Outcome::Ran) {
        qCInfo(lcPgStore) << "retention run left to another server: it"
                          << (result.outcome == RetentionResult::Outcome::Busy ? "runs now"
                                                                               : "ran lately");
        return;
    }
    m_contacts.flush();
    m_roster.prune(now - datetime::days(s.sc_rosterDays));
}

bool PgServerStore::acknowledge(DateTimeValue dateTime, qint32 randam, const PcIdentity& id) {
    // A repeated acknowledgement counts as one, as the first did. Only a PC of the roster
    // acknowledges: one whose first call is queued is written first.
    m_contacts.flush();
    return m_roster.acknowledge(dateTime, randam, id, m_clock.nowValue()) ||
           m_roster.acknowledged(dateTime, randam, PgRoster::keyOf(id));
}

bool PgServerStore::knowsPc(const QString& macAddr, const QString& hostName) {
    m_contacts.flush();
    return m_roster.knows(PgRoster::keyOf({macAddr, hostName, {}, {}, {}}));
}

QList<DeliveryEntry> PgServerStore::audience(DateTimeValue dateTime, qint32 randam) {
    const std::optional<qint64> arrival = m_messages.arrivalOf(dateTime, randam);
    if (!arrival)
        throw Error(QStringLiteral("no message of %1 with randam %2 in the database")
                        .arg(datetime::format(dateTime))
                        .arg(randam));
    m_contacts.flush();
    return m_roster.audience(*arrival);
}

std::vector<std::optional<DeliveryCounts>> PgServerStore::counts(const QStringList& records) {
    std::vector<std::optional<MessageKey>> keys;
    keys.reserve(std::size_t(records.size()));
    for (const QString& record : records)
        keys.push_back(recordKey(record));
    return counts(keys);
}

std::vector<std::optional<DeliveryCounts>>
PgServerStore::counts(const std::vector<std::optional<MessageKey>>& keys) {
    m_contacts.flush();
    std::vector<std::optional<DeliveryCounts>> out;
    out.reserve(keys.size());
    for (const std::optional<PgRecordCounts>& c : m_roster.counts(keys)) {
        if (c)
            out.push_back(DeliveryCounts{qsizetype(c->audience), qsizetype(c->delivered),
                                         qsizetype(c->read)});
        else
            out.push_back(std::nullopt);
    }
    return out;
}

qsizetype PgServerStore::knownPcs() {
    m_contacts.flush();
    return qsizetype(m_roster.size());
}

} // namespace qelm
