#include "server/pgstore/PgContactWriter.h"

#include "platform/errors/Errors.h"
#include "server/pgstore/PgSchema.h"
#include "server/pgstore/PgStoreLogging.h"

#include <algorithm>

namespace qelm {

template <typename Entry>
bool PgContactWriter::KeyedQueue<Entry>::put(const QString& key, Entry entry, qsizetype bound) {
    if (const auto it = index.constFind(key); it != index.constEnd()) {
        entries[*it] = std::move(entry);
        return true;
    }
    if (qsizetype(entries.size()) >= bound)
        return false;
    index.insert(key, entries.size());
    entries.push_back(std::move(entry));
    return true;
}

template <typename Entry>
std::vector<Entry> PgContactWriter::KeyedQueue<Entry>::take(qsizetype count) {
    std::vector<Entry> taken;
    if (qsizetype(entries.size()) <= count) {
        taken.swap(entries);
        index.clear();
        return taken;
    }
    taken.assign(std::make_move_iterator(entries.begin()),
                 std::make_move_iterator(entries.begin() + count));
    entries.erase(entries.begin(), entries.begin() + count);
    for (auto it = index.begin(); it != index.end();) {
        if (*it < std::size_t(count)) {
            it = index.erase(it);
        } else {
            *it -= std::size_t(count);
            ++it;
        }
    }
    return taken;
}

PgContactWriter::PgContactWriter(const QString& url, const Clock& clock, PgRoster& roster,
                                 PgActivePcs& activePcs, Options options)
    : m_session(url, clock, pgschema::upgrade)
    , m_roster(roster)
    , m_activePcs(activePcs)
    , m_options(options) {
    if (m_options.background)
        m_thread = std::thread([this] { run(); });
}

PgContactWriter::~PgContactWriter() {
    stop();
}

template <typename Put> void PgContactWriter::queue(const Put& put) {
    std::unique_lock lock(m_mutex);
    while (!put()) {
        // Full: this call writes the queue (a flood waits for the database, as it would
        // without the queue, and memory stays bounded).
        lock.unlock();
        flush();
        lock.lock();
    }
    lock.unlock();
    m_queuedSome.notify_one();
}

void PgContactWriter::contact(PgRoster::Row row) {
    const QString key = QString::fromUtf8(row.front());
    queue([&] { return m_contacts.put(key, row, m_options.bound); });
}

void PgContactWriter::polled(const ActivePcRegister::Poll& poll) {
    queue([&] { return m_polls.put(poll.key, poll, m_options.bound); });
}

void PgContactWriter::flush() {
    const std::lock_guard writing(m_writeMutex);
    // What is queued now; not what keeps arriving while it is written.
    qsizetype batches = 0;
    {
        const std::lock_guard lock(m_mutex);
        const qsizetype most =
            qsizetype(std::max(m_contacts.entries.size(), m_polls.entries.size()));
        batches = (most + m_options.batch - 1) / m_options.batch;
    }
    for (qsizetype i = 0; i < batches && writeBatch(); ++i) {
    }
}

void PgContactWriter::stop() {
    {
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_queuedSome.notify_one();
    if (m_thread.joinable())
        m_thread.join();
    flush();
}

qsizetype PgContactWriter::queued() const {
    const std::lock_guard lock(m_mutex);
    return qsizetype(m_contacts.entries.size() + m_polls.entries.size());
}

PgContactWriter::Counts PgContactWriter::counts() const {
    const std::lock_guard lock(m_mutex);
    return m_counts;
}

void PgContactWriter::run() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_queuedSome.wait(lock, [this] { return m_stopping || !empty(); });
        if (m_stopping)
            return;
        lock.unlock();
        {
            const std::lock_guard writing(m_writeMutex);
            writeBatch();
        }
        lock.lock();
    }
}

bool PgContactWriter::writeBatch() {
    std::vector<PgRoster::Row> contacts;
    std::vector<ActivePcRegister::Poll> polls;
    {
        const std::lock_guard lock(m_mutex);
        contacts = m_contacts.take(m_options.batch);
        polls = m_polls.take(m_options.batch);
    }
    const qint64 size = qint64(contacts.size() + polls.size());
    if (size == 0)
        return false;
    try {
        m_session.run([&](pg::PgConnection& connection) {
            pg::PgTransaction transaction(connection);
            // The roster and the register say who was seen when: a crash of the database may
            // lose the last moment of them (the PCs' next calls bring them again), so their
            // commit does not wait for the disk. Messages, deliveries and acknowledgements
            // are written elsewhere and commit as usual.
            connection.exec("SET LOCAL synchronous_commit = off");
            // The batches of the servers take turns on the roster's count (PgRoster::write
            // takes it first): the rows of two batches are locked in no common order.
            if (contacts.empty())
                connection.exec("SELECT pcs FROM qelm_pc_count FOR UPDATE");
            m_roster.write(connection, contacts);
            m_activePcs.write(connection, polls);
            transaction.commit();
        });
        const std::lock_guard lock(m_mutex);
        ++m_counts.transactions;
        m_counts.written += size;
    } catch (const std::exception& e) {
        for (const PgRoster::Row& row : contacts)
            m_roster.giveBack(QString::fromUtf8(row.front()));
        for (const ActivePcRegister::Poll& poll : polls)
            m_activePcs.giveBack(poll.key);
        {
            const std::lock_guard lock(m_mutex);
            m_counts.dropped += size;
        }
        if (const auto held = m_dropWarnings.pass())
            qCWarning(lcPgStore) << "contacts of" << size
                                 << "PCs not written (their next calls bring them again):"
                                 << reasonOf(e) << heldBackNote(*held);
    }
    return true;
}

} // namespace qelm
