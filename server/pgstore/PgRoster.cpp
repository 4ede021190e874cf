/*
 * Keeps the cluster's roster of PCs, with their deliveries and acknowledgements, in the database;
 * each public call runs its statements through m_session. A PC's identity is folded and turned
 * into a seven-entry Row. columnsOf spreads rows into parallel arrays that kRows unnests, so one
 * statement serves many PCs. New PCs enter through write(): known PCs are refreshed in place,
 * while unknown ones queue on the locked qelm_pc_count row, may drop droppable PCs when the roster
 * is full, and are then inserted in order. contact() puts a per-server throttle in front of that
 * path. The count and audience queries share reaches() and countsOf(), with the all-groups name as
 * $1.
 */
#include "server/pgstore/PgRoster.h"

#include "common/RecordCodec.h"
#include "server/pgstore/PgArrays.h"
#include "server/pgstore/PgRecordColumns.h"

#include <QSet>
#include <algorithm>

namespace qelm {
namespace {

// The condition that a record of group `record` reaches a PC of group `pc` ($1 is the
// all-groups name), as KnownPc::reachedBy.
QByteArray reaches(const char* pc, const char* record) {
    // An empty group or $1 on either side reaches everything; e.g. a PC of group A gets records of
    // A, of '' and of the all-groups name, but not of B.
    return QByteArray("(") + pc + " IN ('', $1) OR " + record + " IN ('', $1) OR " + pc + " = " +
           record + ")";
}

// The counts of the records `found` gives (its position i, arrival, record_time, randam,
// group_name), one row per record: i, audience, delivered, read. $1 is the all-groups name.
// Counted record by record, so that each reads only its own deliveries (by their index).
QByteArray countsOf(const char* found) {
    // count(*) counts every reached PC, while count(d.pc_key) and count(a.pc_key) skip PCs whose
    // left join found nothing. A PC with no delivery therefore adds to the audience only. The
    // lateral aggregate yields one row per record even when no PC is reached, with zeros.
    return QByteArray("WITH m AS (") + found +
           ") SELECT m.i, c.* FROM m CROSS JOIN LATERAL (SELECT count(*), count(d.pc_key),"
           " count(a.pc_key) FROM qelm_pcs p"
           " LEFT JOIN qelm_deliveries d ON d.arrival = m.arrival AND d.pc_key = p.pc_key"
           " LEFT JOIN qelm_acks a ON a.record_time = m.record_time AND a.randam = m.randam"
           " AND a.pc_key = p.pc_key WHERE " +
           reaches("p.group_name", "m.group_name") + ") c";
}

// The parameters of rows of PgRoster::rowOf, a column an array: $1 to $7 of kRows.
std::vector<QByteArray> columnsOf(const std::vector<PgRoster::Row>& rows) {
    // Each row must hold seven entries, as rowOf makes them; column c gathers row[c] of every row,
    // so the arrays stay aligned by index for unnest.
    std::vector<QByteArray> columns;
    for (std::size_t c = 0; c < 7; ++c) {
        std::vector<QByteArray> column;
        column.reserve(rows.size());
        for (const PgRoster::Row& row : rows)
            column.push_back(row[c]);
        columns.push_back(arrayLiteral(column));
    }
    return columns;
}

// Rows of PgRoster::rowOf given as columnsOf, in their order (o).
constexpr const char* kRows =
    " unnest($1::text[], $2::text[], $3::text[], $4::text[], $5::text[], $6::text[],"
    " $7::float8[]) WITH ORDINALITY AS t(k, m, h, i, u, g, s, o)";

std::optional<DateTimeValue> dayCountOf(const pg::PgResult& rows, int row, int column) {
    // A NULL from a left join (no delivery or acknowledgement) gives no time rather than zero.
    if (rows.isNull(row, column))
        return std::nullopt;
    return rows.text(row, column).toDouble();
}

PcIdentity stored(const PcIdentity& id) {
    // Falls back to the identity as given when foldedIdentity yields nothing.
    return foldedIdentity(id).value_or(id);
}

} // namespace

QString PgRoster::keyOf(const PcIdentity& id) {
    return DeliveryRoster::keyOf(stored(id));
}

PgRoster::Row PgRoster::rowOf(const PcIdentity& id, DateTimeValue now) {
    const PcIdentity folded = stored(id);
    // Entries follow kRows' columns k, m, h, i, u, g, s, and the key is taken from the folded
    // texts, so it equals keyOf.
    return {DeliveryRoster::keyOf(folded).toUtf8(),
            folded.macAddr.toUtf8(),
            folded.hostName.toUtf8(),
            folded.ipAddr.toUtf8(),
            folded.sender.toUtf8(),
            folded.groupName.toUtf8(),
            dayCountText(now)};
}

namespace {

// Refreshes the known PCs of rows given as columnsOf; their keys.
QSet<QString> refreshed(pg::PgConnection& connection, const std::vector<QByteArray>& columns) {
    // greatest keeps last_seen from moving back when an older time arrives late. RETURNING lists
    // only keys that matched a row, so unknown PCs are absent from the set.
    static const QByteArray sql =
        QByteArray("UPDATE qelm_pcs p SET mac_addr = t.m, host_name = t.h, ip_addr = t.i,"
                   " sender = t.u, group_name = t.g, last_seen = greatest(p.last_seen, t.s)"
                   " FROM") +
        kRows + " WHERE p.pc_key = t.k RETURNING p.pc_key";
    const pg::PgResult keys = connection.exec(sql.constData(), columns);
    QSet<QString> known;
    known.reserve(keys.rows());
    for (int row = 0; row < keys.rows(); ++row)
        known.insert(keys.text(row, 0));
    return known;
}

} // namespace

bool PgRoster::refresh(pg::PgConnection& connection, const Row& row) {
    // True only when the key was already in qelm_pcs.
    return !refreshed(connection, columnsOf({row})).isEmpty();
}

qint64 PgRoster::write(pg::PgConnection& connection, const std::vector<Row>& rows,
                       const NewPcGate& admitNew) {
    if (rows.empty())
        return 0;
    // New PCs of every server take turns here until the transaction ends.
    const qint64 count = connection.exec("SELECT pcs FROM qelm_pc_count FOR UPDATE").toInt64(0, 0);
    // The known PCs, also those another call entered meanwhile, in one statement.
    const QSet<QString> known = refreshed(connection, columnsOf(rows));
    // Asked only now: a PC that another call entered meanwhile is known, never refused.
    std::vector<Row> fresh;
    // The gate runs only for unknown keys, once each; a refused PC is left out while the others go
    // on.
    for (const Row& row : rows)
        if (!known.contains(QString::fromUtf8(row[0])) && (!admitNew || admitNew()))
            fresh.push_back(row);
    if (fresh.empty())
        return known.size();
    const qint64 maxPcs = m_maxPcs;
    // room is never negative, even when the count exceeds the bound. E.g. maxPcs 100, count 99 and
    // three fresh rows give room 1, so up to two droppable PCs are deleted.
    qint64 room = std::max<qint64>(0, maxPcs - count);
    // With a bound of 0 or below, nothing is dropped, room stays 0 and no new PC enters. Deleted
    // rows lower qelm_pc_count through the schema's dropped trigger.
    if (qint64(fresh.size()) > room && maxPcs > 0) {
        // The droppable PCs seen longest ago (the first of them in roster order), by the
        // index of droppable PCs; those another call holds are passed over.
        room += connection
                    .exec("DELETE FROM qelm_pcs WHERE pc_key IN (SELECT pc_key FROM qelm_pcs"
                          " WHERE NOT acknowledged AND floor(first_seen) = floor(last_seen)"
                          " ORDER BY last_seen, position LIMIT $1::bigint"
                          " FOR UPDATE SKIP LOCKED)",
                          {QByteArray::number(qint64(fresh.size()) - room)})
                    .affected();
    }
    // Continuing the example: if one PC was dropped, room is 2, so only the first two fresh rows,
    // in the order of `rows`, are entered.
    fresh.resize(std::min(fresh.size(), std::size_t(room)));
    if (fresh.empty())
        return known.size();
    // ORDER BY o inserts in the order of `rows`, so new positions follow it. A key that meets an
    // existing row is refreshed instead of failing the statement.
    static const QByteArray insert =
        QByteArray("INSERT INTO qelm_pcs (pc_key, mac_addr, host_name, ip_addr, sender,"
                   " group_name, first_seen, last_seen) SELECT k, m, h, i, u, g, s, s FROM") +
        kRows +
        " ORDER BY o ON CONFLICT (pc_key) DO UPDATE SET mac_addr = EXCLUDED.mac_addr,"
        " host_name = EXCLUDED.host_name, ip_addr = EXCLUDED.ip_addr, sender = EXCLUDED.sender,"
        " group_name = EXCLUDED.group_name,"
        " last_seen = greatest(qelm_pcs.last_seen, EXCLUDED.last_seen)";
    connection.exec(insert.constData(), columnsOf(fresh));
    // Known and entered PCs together: a one-row call returns 1 whenever its PC ends up in the
    // roster.
    return known.size() + qint64(fresh.size());
}

bool PgRoster::contact(const PcIdentity& given, DateTimeValue now, const NewPcGate& admitNew) {
    const Row row = rowOf(given, now);
    const QString key = QString::fromUtf8(row[0]);
    // Too soon for this PC: nothing is written and the throttle slot stays taken.
    if (!due(key, now))
        return false;
    bool keptOut = false;
    // Wraps the caller's gate to note whether it refused; keptOut is rewritten each time the gate
    // runs.
    const NewPcGate gate = [&] {
        keptOut = admitNew && !admitNew();
        return !keptOut;
    };
    try {
        const bool entered = m_session.run([&](pg::PgConnection& connection) {
            // A known PC (every call but its first) in one statement.
            if (refresh(connection, row))
                return true;
            pg::PgTransaction transaction(connection);
            // Zero means the gate refused or no room was found.
            const bool entered = write(connection, {row}, gate) > 0;
            transaction.commit();
            return entered;
        });
        // A PC kept out is asked again at its next call, not a minute later.
        if (keptOut)
            giveBack(key);
        // A PC refused only for lack of room keeps its slot, so it is retried no sooner than the
        // throttle allows.
        return entered;
    } catch (...) {
        // Any failure frees the slot before rethrowing, so the PC's next call writes again.
        giveBack(key);
        throw;
    }
}

qint64 PgRoster::delivered(const PcIdentity& given, const std::vector<qint64>& arrivals,
                           DateTimeValue now, const NewPcGate& admitNew) {
    const Row row = rowOf(given, now);
    return m_session.run([&](pg::PgConnection& connection) -> qint64 {
        // Not throttled: the PC is refreshed or entered in the same transaction as its deliveries,
        // so deliveries are only written for a PC of the roster.
        pg::PgTransaction transaction(connection);
        if (!refresh(connection, row) && write(connection, {row}, admitNew) == 0)
            return 0;
        // Arrivals already delivered to this PC are skipped, so affected() counts only new pairs;
        // row[0] is the key and row[6] the time.
        const qint64 added = connection
                                 .exec("INSERT INTO qelm_deliveries (arrival, pc_key, delivered_at)"
                                       " SELECT a, $2, $3::float8 FROM unnest($1::bigint[]) AS a"
                                       " ON CONFLICT DO NOTHING",
                                       {numberArrayOf(arrivals), row[0], row[6]})
                                 .affected();
        transaction.commit();
        return added;
    });
}

qint64 PgRoster::delivered(const std::vector<Delivery>& deliveries, DateTimeValue now) {
    if (deliveries.empty())
        return 0;
    std::vector<qint64> arrivals;
    QStringList keys;
    arrivals.reserve(deliveries.size());
    keys.reserve(qsizetype(deliveries.size()));
    for (const Delivery& d : deliveries) {
        arrivals.push_back(d.arrival);
        keys.append(d.pcKey);
    }
    return m_session.run([&](pg::PgConnection& connection) {
        // Pairs whose key has left the roster fail the EXISTS test, and pairs already stored are
        // skipped, so only new deliveries are counted.
        return connection
            .exec("INSERT INTO qelm_deliveries (arrival, pc_key, delivered_at)"
                  " SELECT t.a, t.k, $3::float8 FROM unnest($1::bigint[], $2::text[]) AS t(a, k)"
                  " WHERE EXISTS (SELECT 1 FROM qelm_pcs p WHERE p.pc_key = t.k)"
                  " ON CONFLICT DO NOTHING",
                  {numberArrayOf(arrivals), textArrayOf(keys), dayCountText(now)})
            .affected();
    });
}

bool PgRoster::acknowledge(DateTimeValue recordTime, qint32 randam, const PcIdentity& given,
                           DateTimeValue now) {
    // The first acknowledgement of the PC also marks it as one a full roster keeps.
    static const QByteArray sql =
        "WITH taken AS (INSERT INTO qelm_acks (record_time, randam, pc_key, mac_addr, host_name,"
        " sender, acked_at) SELECT $2::float8, $3::integer, p.pc_key, $5, $6, $7, $8::float8"
        " FROM qelm_pcs p WHERE p.pc_key = $4 AND EXISTS (SELECT 1 FROM qelm_records m"
        " WHERE m.record_time = $2::float8 AND m.randam = $3::integer AND " +
        reaches("p.group_name", "m.group_name") +
        ") ON CONFLICT DO NOTHING RETURNING pc_key),"
        " marked AS (UPDATE qelm_pcs p SET acknowledged = true FROM taken"
        " WHERE p.pc_key = taken.pc_key AND NOT p.acknowledged)"
        " SELECT count(*) FROM taken";
    // $1 is the all-groups name for reaches(), $2 and $3 the record key, $4 the folded PC key, $5
    // to $7 texts copied into the acknowledgement, and $8 its time.
    const PcIdentity id = stored(given);
    // The marked CTE takes effect even though the final SELECT reads only taken. A repeated
    // acknowledgement inserts nothing, so nothing is marked and the result is false.
    return m_session.run([&](pg::PgConnection& connection) {
        return connection
                   .exec(sql.constData(),
                         {kAllGroups.toUtf8(), dayCountText(recordTime), QByteArray::number(randam),
                          DeliveryRoster::keyOf(id).toUtf8(), id.macAddr.toUtf8(),
                          id.hostName.toUtf8(), id.sender.toUtf8(), dayCountText(now)})
                   .toInt64(0, 0) > 0;
    });
}

PgRecordCounts PgRoster::counts(qint64 arrival) {
    // A single record tagged position 0, so its counts are columns 1 to 3 of the one row.
    static const QByteArray sql =
        countsOf("SELECT 0 AS i, arrival, record_time, randam, group_name FROM qelm_records"
                 " WHERE arrival = $2::bigint");
    return m_session.run([&](pg::PgConnection& connection) {
        const pg::PgResult row =
            connection.exec(sql.constData(), {kAllGroups.toUtf8(), QByteArray::number(arrival)});
        // No record of that arrival: all three counts are zero.
        if (row.rows() == 0)
            return PgRecordCounts{};
        return PgRecordCounts{row.toInt64(0, 1), row.toInt64(0, 2), row.toInt64(0, 3)};
    });
}

std::vector<std::optional<PgRecordCounts>>
PgRoster::counts(const std::vector<std::optional<MessageKey>>& keys) {
    // The first record of each key, the data's before the backup's, by the key's position.
    static const QByteArray sql =
        countsOf("SELECT DISTINCT ON (k.i) k.i, r.arrival, r.record_time, r.randam, r.group_name"
                 " FROM unnest($2::float8[], $3::integer[]) WITH ORDINALITY AS k(t, n, i)"
                 " JOIN qelm_records r ON r.record_time = k.t AND r.randam = k.n"
                 " ORDER BY k.i, r.backed_up, r.arrival");
    // Nullopt keys stay nullopt, as do keys with no matching record, since those yield no result
    // row.
    std::vector<std::optional<PgRecordCounts>> out(keys.size());
    QStringList times;
    std::vector<qint64> randams;
    std::vector<std::size_t> positions; // of the keys asked for, in `out`
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (!keys[i])
            continue;
        // Day counts travel as text in dayCountText form and are cast by $2::float8[].
        times.append(QString::fromLatin1(dayCountText(keys[i]->dateTime)));
        randams.push_back(keys[i]->randam);
        positions.push_back(i);
    }
    if (positions.empty())
        return out;
    const pg::PgResult rows = m_session.run([&](pg::PgConnection& connection) {
        return connection.exec(sql.constData(),
                               {kAllGroups.toUtf8(), textArrayOf(times), numberArrayOf(randams)});
    });
    // ORDINALITY counts from 1, so i - 1 indexes positions; e.g. keys [a, nullopt, b] give
    // positions [0, 2], and a row with i = 2 fills out[2].
    for (int row = 0; row < rows.rows(); ++row)
        out[positions[std::size_t(rows.toInt64(row, 0) - 1)]] =
            PgRecordCounts{rows.toInt64(row, 1), rows.toInt64(row, 2), rows.toInt64(row, 3)};
    return out;
}

// Matches the key exactly, so the caller must pass it as keyOf makes it.
bool PgRoster::acknowledged(DateTimeValue recordTime, qint32 randam, const QString& pcKey) {
    return m_session.run([&](pg::PgConnection& connection) {
        return connection
                   .exec("SELECT 1 FROM qelm_acks WHERE record_time = $1::float8"
                         " AND randam = $2::integer AND pc_key = $3",
                         {dayCountText(recordTime), QByteArray::number(randam), pcKey.toUtf8()})
                   .rows() > 0;
    });
}

QList<DeliveryEntry> PgRoster::audience(qint64 arrival) {
    // Sorting on d.pc_key IS NOT NULL puts false, the undelivered PCs, first. An arrival matching
    // no record gives an empty list.
    static const QByteArray sql =
        "SELECT p.mac_addr, p.host_name, p.ip_addr, p.sender, p.group_name, d.delivered_at,"
        " a.acked_at FROM qelm_records m JOIN qelm_pcs p ON " +
        reaches("p.group_name", "m.group_name") +
        " LEFT JOIN qelm_deliveries d ON d.arrival = m.arrival AND d.pc_key = p.pc_key"
        " LEFT JOIN qelm_acks a ON a.record_time = m.record_time AND a.randam = m.randam"
        " AND a.pc_key = p.pc_key WHERE m.arrival = $2::bigint"
        " ORDER BY d.pc_key IS NOT NULL, p.position";
    return m_session.run([&](pg::PgConnection& connection) {
        const pg::PgResult rows =
            connection.exec(sql.constData(), {kAllGroups.toUtf8(), QByteArray::number(arrival)});
        QList<DeliveryEntry> entries;
        entries.reserve(rows.rows());
        for (int row = 0; row < rows.rows(); ++row)
            entries.append({rows.text(row, 0), rows.text(row, 1), rows.text(row, 2),
                            rows.text(row, 3), rows.text(row, 4), dayCountOf(rows, row, 5),
                            dayCountOf(rows, row, 6)});
        return entries;
    });
}

bool PgRoster::knows(const QString& pcKey) {
    return m_session.run([&](pg::PgConnection& connection) {
        return connection.exec("SELECT 1 FROM qelm_pcs WHERE pc_key = $1", {pcKey.toUtf8()})
                   .rows() > 0;
    });
}

qint64 PgRoster::size() {
    return m_session.run([](pg::PgConnection& connection) {
        // Counts the table itself rather than reading qelm_pc_count.
        return connection.exec("SELECT count(*) FROM qelm_pcs").toInt64(0, 0);
    });
}

qint64 PgRoster::prune(DateTimeValue cutOff) {
    return m_session.run([cutOff](pg::PgConnection& connection) {
        // The count's row first, as a new PC takes it: the PCs' rows are then always locked
        // after it, never before (a PC entering waits for a prune, never the other way round).
        pg::PgTransaction transaction(connection);
        connection.exec("SELECT pcs FROM qelm_pc_count FOR UPDATE");
        // Strictly before: a PC last seen exactly at cutOff stays. The schema's cascades remove
        // its deliveries and acknowledgements, and its trigger lowers the count.
        const qint64 gone =
            connection
                .exec("DELETE FROM qelm_pcs WHERE last_seen < $1::float8", {dayCountText(cutOff)})
                .affected();
        transaction.commit();
        return gone;
    });
}

std::vector<KnownPc> PgRoster::pcs() {
    return m_session.run([](pg::PgConnection& connection) {
        const pg::PgResult rows = connection.exec(
            "SELECT pc_key, mac_addr, host_name, ip_addr, sender, group_name, first_seen,"
            " last_seen, acknowledged FROM qelm_pcs ORDER BY position");
        std::vector<KnownPc> pcs;
        pcs.reserve(size_t(rows.rows()));
        for (int row = 0; row < rows.rows(); ++row) {
            KnownPc pc;
            pc.key = rows.text(row, 0);
            pc.id = {rows.text(row, 1), rows.text(row, 2), rows.text(row, 3), rows.text(row, 4),
                     rows.text(row, 5)};
            pc.firstContact = rows.text(row, 6).toDouble();
            pc.lastContact = rows.text(row, 7).toDouble();
            // The boolean arrives in text form as t or f.
            pc.acknowledged = rows.text(row, 8) == u"t";
            pcs.push_back(std::move(pc));
        }
        return pcs;
    });
}

} // namespace qelm
