/*
 * Writes polled PCs into the shared qelm_active_pcs table and reads the active ones back, each
 * call through PgSession. poll() asks due() first, so the throttle filters repeats before any
 * database work, then writes one poll and gives the throttle slot back if the write throws.
 * write() upserts a whole batch in one statement and, once enough new PCs have come in, trims the
 * table to the bound. list() deletes entries older than kActiveFor before reading the rest in
 * register order.
 */
#include "server/pgstore/PgActivePcs.h"

#include "server/pgstore/PgArrays.h"
#include "server/pgstore/PgRecordColumns.h"

namespace qelm {

namespace {

// An array literal of one field of each poll.
template <typename Field>
QByteArray arrayOf(const std::vector<ActivePcRegister::Poll>& polls, Field field) {
    std::vector<QByteArray> elements;
    elements.reserve(polls.size());
    for (const ActivePcRegister::Poll& poll : polls)
        elements.push_back(field(poll));
    return arrayLiteral(elements);
}

} // namespace

void PgActivePcs::write(pg::PgConnection& connection,
                        const std::vector<ActivePcRegister::Poll>& polls) {
    // An empty batch sends no statement and never reaches the trim below.
    if (polls.empty())
        return;
    using P = ActivePcRegister::Poll;
    // The key array is built once, since it feeds both the upsert and the trim's keep-first
    // ordering.
    const QByteArray keys = arrayOf(polls, [](const P& p) { return p.key.toUtf8(); });
    // xmax is 0 for a row the statement inserted: a new PC.
    const pg::PgResult rows = connection.exec(
        "INSERT INTO qelm_active_pcs (pc_key, name, mac_addr, host_name, ip_addr, sender, seen)"
        " SELECT k, n, m, h, i, u, s FROM unnest($1::text[], $2::text[], $3::text[],"
        " $4::text[], $5::text[], $6::text[], $7::float8[]) WITH ORDINALITY"
        " AS t(k, n, m, h, i, u, s, o) ORDER BY o"
        " ON CONFLICT (pc_key) DO UPDATE SET name = EXCLUDED.name,"
        " mac_addr = EXCLUDED.mac_addr, host_name = EXCLUDED.host_name,"
        " ip_addr = EXCLUDED.ip_addr, sender = EXCLUDED.sender,"
        " seen = greatest(qelm_active_pcs.seen, EXCLUDED.seen)"
        " RETURNING xmax = 0",
        {keys, arrayOf(polls, [](const P& p) { return p.entry.name.toUtf8(); }),
         arrayOf(polls, [](const P& p) { return p.entry.macAddr.toUtf8(); }),
         arrayOf(polls, [](const P& p) { return p.entry.hostName.toUtf8(); }),
         arrayOf(polls, [](const P& p) { return p.entry.ipAddr.toUtf8(); }),
         arrayOf(polls, [](const P& p) { return p.entry.sender.toUtf8(); }),
         arrayOf(polls, [](const P& p) { return dayCountText(p.entry.time); })});
    // Each returned row is "t" for a PC the statement inserted and "f" for one it updated, so
    // `entered` counts new PCs only.
    qint64 entered = 0;
    for (int row = 0; row < rows.rows(); ++row)
        entered += rows.text(row, 0) == u"t" ? 1 : 0;
    const qint64 maxPcs = m_maxPcs;
    // No trim when nothing new was entered, when no bound was set, or until the new PCs since the
    // last trim reach a hundredth of the bound, at least 1. fetch_add returns the old count, so
    // adding `entered` gives the new total. Example: a bound of 20000 trims after 200 new PCs; a
    // bound of 150 gives 150 / 100 = 1, a trim for every new PC.
    if (entered == 0 || maxPcs == std::numeric_limits<qint64>::max() ||
        m_newSinceTrim.fetch_add(entered) + entered < std::max<qint64>(1, maxPcs / 100))
        return;
    // The trim sorts this batch's keys first, then the latest seen, then the latest position, and
    // deletes every row past the first maxPcs.
    m_newSinceTrim = 0;
    // Room for the new PCs: the PCs beyond the bound whose last poll is oldest go (the first
    // in register order among equals), never the ones written now.
    connection.exec("DELETE FROM qelm_active_pcs WHERE pc_key IN (SELECT pc_key FROM"
                    " qelm_active_pcs ORDER BY pc_key = ANY($1::text[]) DESC, seen DESC,"
                    " position DESC OFFSET $2::bigint)",
                    {keys, QByteArray::number(maxPcs)});
}

// due() runs first, so a PC this server wrote within the interval costs no database call.
bool PgActivePcs::poll(const ActivePcRegister::Poll& poll) {
    if (!due(poll))
        return false;
    try {
        m_session.run([&](pg::PgConnection& connection) { write(connection, {poll}); });
    } catch (...) {
        // The slot goes back before rethrowing, so the PC's next poll tries again while the caller
        // still sees the error.
        giveBack(poll.key);
        throw;
    }
    return true;
}

QList<ActivePcRegister::Entry> PgActivePcs::list(DateTimeValue now) {
    return m_session.run([now](pg::PgConnection& connection) {
        // kActiveFor is 120 seconds as a day count (120 / 86400 ≈ 0.00139), so `since` is two
        // minutes before now.
        const QByteArray since = dayCountText(now - kActiveFor);
        // Stale PCs are deleted on each list call; the SELECT repeats the bound as well.
        connection.exec("DELETE FROM qelm_active_pcs WHERE seen < $1::float8", {since});
        const pg::PgResult rows = connection.exec(
            "SELECT name, seen, host_name, mac_addr, ip_addr, sender FROM qelm_active_pcs"
            " WHERE seen >= $1::float8 ORDER BY position",
            {since});
        QList<ActivePcRegister::Entry> entries;
        entries.reserve(rows.rows());
        for (int row = 0; row < rows.rows(); ++row)
            entries.append({rows.text(row, 0), rows.text(row, 1).toDouble(), rows.text(row, 2),
                            rows.text(row, 3), rows.text(row, 4), rows.text(row, 5)});
        return entries;
    });
}

} // namespace qelm
