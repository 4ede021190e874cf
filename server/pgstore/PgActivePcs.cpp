#include "server/pgstore/PgActivePcs.h"

#include "server/pgstore/PgRecordColumns.h"

namespace qelm {

bool PgActivePcs::poll(const ActivePcRegister::Poll& poll) {
    const ActivePcRegister::Entry& e = poll.entry;
    if (!m_throttle.take(poll.key, e.time))
        return false;
    try {
        m_session.run([&](pg::PgConnection& connection) {
            connection.exec(
                "INSERT INTO qelm_active_pcs (pc_key, name, mac_addr, host_name, ip_addr, sender,"
                " seen) VALUES ($1, $2, $3, $4, $5, $6, $7::float8) ON CONFLICT (pc_key) DO UPDATE"
                " SET name = EXCLUDED.name, mac_addr = EXCLUDED.mac_addr,"
                " host_name = EXCLUDED.host_name, ip_addr = EXCLUDED.ip_addr,"
                " sender = EXCLUDED.sender, seen = greatest(qelm_active_pcs.seen, EXCLUDED.seen)",
                {poll.key.toUtf8(), e.name.toUtf8(), e.macAddr.toUtf8(), e.hostName.toUtf8(),
                 e.ipAddr.toUtf8(), e.sender.toUtf8(), dayCountText(e.time)});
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
