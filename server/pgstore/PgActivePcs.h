#pragma once

#include "server/core/ActivePcRegister.h"
#include "server/pgstore/PerPcThrottle.h"
#include "server/pgstore/PgSession.h"

#include <QList>
#include <atomic>
#include <limits>
#include <vector>

namespace qelm {

// The register of active PCs of the whole cluster: each server writes a PC's poll at most
// once a minute (so steady polling costs the database one row update per PC and minute), and
// getActivePcList reads it from the database. A PC counts as active when a server wrote it
// within the last two minutes: one minute as the file register keeps a PC, and one for the
// write that may still be due. Entries and keys as ActivePcRegister's (the MAC address
// without regard to letter case); a PC keeps its place while it stays.
//
// Bounded as the file register is: beyond `maxPcs` PCs a new one takes the place of the PC
// whose last poll is oldest, so made-up PCs cannot grow the table without limit. Servers
// entering new PCs at once may each keep the bound by what they see; the next new PC trims
// any excess.
//
// Thread-safe (PgSession). Calls throw StoreUnavailable while the database cannot be reached.
class PgActivePcs {
public:
    static constexpr DateTimeValue kWriteInterval = 60.0 / 86400;
    static constexpr DateTimeValue kActiveFor = 2 * kWriteInterval;

    explicit PgActivePcs(PgSession& session)
        : m_session(session)
        , m_throttle(kWriteInterval) {}

    // At most this many PCs are kept (0: none). Room is made once per hundredth of the bound
    // of new PCs this server entered (every new PC for a bound under 200), so that a morning
    // of new PCs does not sort the whole register for each: the register may hold up to
    // that many more for a moment.
    void setMaxPcs(qint64 maxPcs) { m_maxPcs = maxPcs; }

    // A poll (ActivePcRegister::poll). True when it was written now; false when this server
    // wrote the PC within the last minute, or no PC may be kept.
    bool poll(const ActivePcRegister::Poll& poll);
    // Whether the poll is due to be written (at most once a minute per PC by this server, and
    // only while PCs may be kept); if so it counts as written from now on, until given back.
    bool due(const ActivePcRegister::Poll& poll) {
        return m_maxPcs > 0 && m_throttle.take(poll.key, poll.entry.time);
    }
    // The poll taken for the PC of this key was not written: its next poll writes it.
    void giveBack(const QString& key) { m_throttle.giveBack(key); }
    // Under `connection`: writes these polls (distinct keys) in one statement, new PCs in
    // order, and makes room when due. No bound is kept for a bound of 0 (due() says so).
    void write(pg::PgConnection& connection, const std::vector<ActivePcRegister::Poll>& polls);
    // The PCs active at `now`, in register order; drops those that are no longer.
    QList<ActivePcRegister::Entry> list(DateTimeValue now);

private:
    PgSession& m_session;
    PerPcThrottle m_throttle;
    std::atomic<qint64> m_maxPcs = std::numeric_limits<qint64>::max();
    // New PCs entered since room was last made.
    std::atomic<qint64> m_newSinceTrim = 0;
};

} // namespace qelm
