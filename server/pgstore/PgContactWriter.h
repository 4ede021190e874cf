#pragma once

#include "platform/log/WarningThrottle.h"
#include "server/core/ActivePcRegister.h"
#include "server/pgstore/PgActivePcs.h"
#include "server/pgstore/PgRoster.h"
#include "server/pgstore/PgSession.h"

#include <QHash>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace qelm {

// Writes the PCs' contacts (their roster rows, PgRoster) and their polls (the register of
// active PCs, PgActivePcs) behind the calls: a call queues them and is answered at once; a
// thread of its own writes what is queued, many PCs per statement and one transaction for
// each batch, on a connection of its own. So a morning of new PCs costs the database a few
// commits, and the calls and the answers of a post do not wait behind one commit per PC.
//
// The queue holds one contact and one poll per PC (a later one replaces the earlier, keeping
// its place) and at most `bound` PCs of each: a call that finds it full writes the queue
// itself before it goes on, so a flood of made-up PCs is slowed to the database's pace
// instead of growing memory, and no contact of a real PC is lost.
//
// A batch that cannot be written (the database lost) is dropped with a warning (once a
// minute): its PCs' contacts count as not written, and their next calls queue them again.
// stop() (and the destructor) writes what is queued. A crash of the server loses what was
// queued, at most what its PCs' next calls bring again.
//
// Thread-safe.
class PgContactWriter {
public:
    struct Options {
        // PCs queued at most, of each kind.
        qsizetype bound = 20000;
        // PCs written per transaction at most.
        qsizetype batch = 1000;
        // Whether a thread writes what is queued; without, only flush() and a full queue
        // write (for tests that look at the queue).
        bool background = true;
    };
    // What was written, for the metrics and the tests.
    struct Counts {
        qint64 transactions = 0; // batches committed
        qint64 written = 0;      // contacts and polls in them
        qint64 dropped = 0;      // contacts and polls of batches that could not be written
    };

    PgContactWriter(const QString& url, const Clock& clock, PgRoster& roster,
                    PgActivePcs& activePcs, Options options);
    ~PgContactWriter();
    PgContactWriter(const PgContactWriter&) = delete;
    PgContactWriter& operator=(const PgContactWriter&) = delete;

    // Queues a PC's contact (a row of PgRoster::rowOf whose contact was due), or a poll that
    // was due (PgActivePcs::due).
    void contact(PgRoster::Row row);
    void polled(const ActivePcRegister::Poll& poll);
    // Writes what is queued now, on the calling thread, after the batch being written.
    // Never throws: what cannot be written is dropped, as said above.
    void flush();
    // Ends the thread, then writes what is queued. Calls after it write at once.
    void stop();

    // Contacts and polls queued now.
    qsizetype queued() const;
    Counts counts() const;

private:
    // Entries in the order their PCs were first queued, one per key.
    template <typename Entry> struct KeyedQueue {
        QHash<QString, std::size_t> index;
        std::vector<Entry> entries;
        // Puts or replaces; false when it is a new key and the queue holds `bound` already.
        bool put(const QString& key, Entry entry, qsizetype bound);
        // The first `count` entries (or all), out of the queue.
        std::vector<Entry> take(qsizetype count);
        bool empty() const { return entries.empty(); }
    };
    // Whether `put` queued it; when the queue was full, writes the queue first (the
    // caller's thread) and queues it then.
    template <typename Put> void queue(const Put& put);
    void run();
    // Under m_writeMutex: writes a batch out of the queue; false when nothing was queued.
    bool writeBatch();
    bool empty() const { return m_contacts.empty() && m_polls.empty(); }

    PgSession m_session;
    PgRoster& m_roster;
    PgActivePcs& m_activePcs;
    const Options m_options;

    mutable std::mutex m_mutex; // the queues, the counts and m_stopping
    std::condition_variable m_queuedSome;
    KeyedQueue<PgRoster::Row> m_contacts;
    KeyedQueue<ActivePcRegister::Poll> m_polls;
    bool m_stopping = false;
    Counts m_counts;

    std::mutex m_writeMutex; // one batch at a time, of the thread or of a flush
    WarningThrottle m_dropWarnings;
    std::thread m_thread;
};

} // namespace qelm
