#include "server/pgstore/PgActivePcs.h"

#include "server/pgstore/PgRecordColumns.h"

namespace qelm {

bool PgActivePcs::poll(const ActivePcRegister::Poll& poll) {
    const ActivePcRegister::Entry& e = poll.entry;
    const qint64 maxPcs = m_maxPcs;
    if (maxPcs <= 0 || !m_throttle.take(poll.key, e.time))
        return false;
    try {
        m_session.run([&](pg::PgConnection& connection) {
            // xmax is 0 for a row the statement inserted: a new PC.
            const bool entered =
                connection
                    .exec("INSERT INTO qelm_active_pcs (pc_key, name, mac_addr, host_name,"
                          " ip_addr, sender, seen) VALUES ($1, $2, $3, $4, $5, $6, $7::float8)"
                          " ON CONFLICT (pc_key) DO UPDATE SET name = EXCLUDED.name,"
                          " mac_addr = EXCLUDED.mac_addr, host_name = EXCLUDED.host_name,"
                          " ip_addr = EXCLUDED.ip_addr, sender = EXCLUDED.sender,"
                          " seen = greatest(qelm_active_pcs.seen, EXCLUDED.seen)"
                          " RETURNING xmax = 0",
                          {poll.key.toUtf8(), e.name.toUtf8(), e.macAddr.toUtf8(),
                           e.hostName.toUtf8(), e.ipAddr.toUtf8(), e.sender.toUtf8(),
                           dayCountText(e.time)})
                    .text(0, 0) == u"t";
            if (!entered || maxPcs == std::numeric_limits<qint64>::max() ||
                m_newSinceTrim.fetch_add(1) + 1 < std::max<qint64>(1, maxPcs / 100))
                return;
            m_newSinceTrim = 0;
            // Room for the new PC: the PCs beyond the bound whose last poll is oldest go (the
            // first in register order among equals), never the new one.
            connection.exec("DELETE FROM qelm_active_pcs WHERE pc_key IN (SELECT pc_key FROM"
                            " qelm_active_pcs ORDER BY pc_key = $1 DESC, seen DESC,"
                            " position DESC OFFSET $2::bigint)",
                            {poll.key.toUtf8(), QByteArray::number(maxPcs)});
        });
    } catch (...) {
        m_throttle.giveBack(poll.key);
        throw;
    }
    return true;
}

QList<ActivePcRegister::Entry> PgActivePcs::list(DateTimeValue now) {
    return m_session.run([now](pg::PgConnection& connection) {
        const QByteArray since = dayCountText(now - kActiveFor);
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
