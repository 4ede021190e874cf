/*
 * Implements the PostgreSQL message store on top of PgSession: every call runs its statements
 * inside m_session.run, which hands over a connection, and prepare runs on each new connection to
 * upgrade the schema and cache m_identity. Posts go into qelm_messages under an advisory lock and
 * notify pgschema::kArrivalChannel. Reads query qelm_messages, plus qelm_backup for the highest
 * arrival number and qelm_records for arrivalOf. A retention run drops old backup rows and moves
 * old data rows to qelm_backup. Any deletion is followed by forgetReaders, in the same
 * transaction, so deliveries and acknowledgements go with their records at commit.
 */
#include "server/pgstore/PgMessageStore.h"

#include "common/RecordCodec.h"
#include "platform/text/TextFile.h"
#include "server/pgstore/PgRecordColumns.h"
#include "server/pgstore/PgSchema.h"
#include "server/pgstore/PgStoreLogging.h"

namespace qelm {
namespace {

// Expects the arrival in column 0 and the line in column 1, and keeps the rows in the order the
// statement returned them.
std::vector<StoredRecord> recordsOf(const pg::PgResult& rows) {
    std::vector<StoredRecord> records;
    records.reserve(size_t(rows.rows()));
    for (int row = 0; row < rows.rows(); ++row)
        records.push_back({rows.toInt64(row, 0), rows.text(row, 1)});
    return records;
}

// The condition on group_name for a caller of group $1 ($2 is the all-groups name): records of
// its group, of all groups or of no group; every record for a caller of no group or of all.
constexpr const char* kInGroup = "($1 = '' OR $1 = $2 OR group_name IN ('', $2, $1))";

// These are $1 and $2 of every statement built on kInGroup, so each caller's own parameters start
// at $3.
std::vector<QByteArray> groupParameters(const QString& groupName) {
    return {groupName.toUtf8(), kAllGroups.toUtf8()};
}

// The deliveries and acknowledgements of records that are neither in the data nor in the
// backup any more (deleted, or dropped by the retention run). A backup record keeps the
// acknowledgements of its date-time, whatever their randam.
void forgetReaders(pg::PgConnection& connection) {
    // Deliveries are matched by arrival number alone, and a moved record keeps its number in
    // qelm_backup, so moving a record to the backup keeps its deliveries.
    connection.exec("DELETE FROM qelm_deliveries d"
                    " WHERE NOT EXISTS (SELECT 1 FROM qelm_messages m WHERE m.arrival = d.arrival)"
                    " AND NOT EXISTS (SELECT 1 FROM qelm_backup b WHERE b.arrival = d.arrival)");
    // Runs in the caller's transaction, so these rows vanish only if the deletion of their records
    // commits too.
    connection.exec("DELETE FROM qelm_acks a WHERE NOT EXISTS (SELECT 1 FROM qelm_messages m"
                    " WHERE m.record_time = a.record_time AND m.randam = a.randam)"
                    " AND NOT EXISTS (SELECT 1 FROM qelm_backup b"
                    " WHERE b.record_time = a.record_time)");
}

// Issued inside the caller's transaction, so PostgreSQL delivers it only at commit and drops it on
// rollback. The payload is empty: listeners learn only that something changed.
void notifyArrival(pg::PgConnection& connection) {
    connection.exec("SELECT pg_notify($1, '')", {QByteArray(pgschema::kArrivalChannel)});
}

} // namespace

// Hands prepare to the session as its per-connection callback, so the schema and identity are
// refreshed each time the session reconnects.
PgMessageStore::PgMessageStore(const QString& url, const Clock& clock)
    : m_session(url, clock, [this](pg::PgConnection& connection) { prepare(connection); }) {
}

void PgMessageStore::prepare(pg::PgConnection& connection) {
    pgschema::upgrade(connection);
    m_identity = pgschema::identity(connection);
}

// Going through the session makes it connect first when needed, so prepare has set m_identity
// before it is returned.
QString PgMessageStore::identity() {
    return m_session.run([this](pg::PgConnection&) { return m_identity; });
}

qint64 PgMessageStore::append(const QString& recordLine) {
    if (recordLine.contains(u'\r') || recordLine.contains(u'\n'))
        throw ConversionError(QStringLiteral("the record holds a line break; not stored"));
    // The CP932 round trip happens before the record check and the duplicate lookups, so a retried
    // post compares equal to the converted text stored the first time.
    const QString line = text::decodeCp932(text::encodeCp932(recordLine));
    const PgRecordColumns columns = PgRecordColumns::of(line);
    if (!columns.isRecord())
        throw ConversionError(
            QStringLiteral("'%1' is not a record with a valid date and time; not stored")
                .arg(line.left(80)));
    // The order fixes the placeholders: $1 line, $2 time, $3 randam, $4 group.
    const std::vector<QByteArray> values = {columns.line, columns.time, columns.randam,
                                            columns.group};

    return m_session.run([&values](pg::PgConnection& connection) {
        pg::PgTransaction transaction(connection);
        // The transaction-level lock is held until commit, so posts take sequence numbers and
        // commit one at a time, and no smaller number commits after a larger one is visible.
        connection.exec("SELECT pg_advisory_xact_lock($1::bigint)",
                        {QByteArray::number(pgschema::kArrivalLock)});
        // The same post again (a retry whose first answer was lost): its arrival number,
        // whether it is still in the data or was moved to the backup meanwhile.
        const pg::PgResult stored = connection.exec("SELECT arrival FROM qelm_backup"
                                                    " WHERE record_time = $2::float8 AND line = $1",
                                                    {values[0], values[1]});
        // Returns before any write and without committing, so nothing is stored and no
        // notification is sent.
        if (stored.rows() > 0)
            return stored.toInt64(0, 0);
        // An empty randam becomes NULL. A line with the same record_time and md5 already in the
        // data hits the partial unique index and inserts no row, so RETURNING yields nothing.
        const pg::PgResult inserted = connection.exec(
            "INSERT INTO qelm_messages (line, record_time, randam, group_name)"
            " VALUES ($1, $2::float8, NULLIF($3, '')::integer, $4)"
            " ON CONFLICT (record_time, md5(line)) WHERE record_time IS NOT NULL DO NOTHING"
            " RETURNING arrival",
            values);
        // No row inserted means the same post is already in the data: its first arrival number is
        // returned, and there is no notification because nothing is new.
        if (inserted.rows() == 0)
            return connection
                .exec("SELECT arrival FROM qelm_messages"
                      " WHERE record_time = $2::float8 AND md5(line) = md5($1)",
                      {values[0], values[1]})
                .toInt64(0, 0);
        notifyArrival(connection);
        transaction.commit();
        return inserted.toInt64(0, 0);
    });
}

// No group or date filter, so future-dated records are included.
std::vector<StoredRecord> PgMessageStore::recordsAfter(qint64 arrival) {
    return m_session.run([arrival](pg::PgConnection& connection) {
        return recordsOf(connection.exec("SELECT arrival, line FROM qelm_messages"
                                         " WHERE arrival > $1::bigint ORDER BY arrival",
                                         {QByteArray::number(arrival)}));
    });
}

std::vector<StoredRecord> PgMessageStore::select(DateTimeValue since, DateTimeValue now,
                                                 const QString& groupName) {
    // Built once per process; $3 and $4 bound the record time, both ends included.
    static const QByteArray sql = QByteArray("SELECT arrival, line FROM qelm_messages WHERE ") +
                                  kInGroup +
                                  " AND record_time >= $3::float8 AND record_time <= $4::float8"
                                  " ORDER BY arrival";
    std::vector<QByteArray> parameters = groupParameters(groupName);
    parameters.push_back(dayCountText(since));
    parameters.push_back(dayCountText(now));
    return m_session.run([&parameters](pg::PgConnection& connection) {
        return recordsOf(connection.exec(sql.constData(), parameters));
    });
}

std::vector<StoredRecord> PgMessageStore::arrivals(qint64 arrivalAfter, DateTimeValue timeAfter,
                                                   DateTimeValue now, const QString& groupName) {
    // Example: with arrivalAfter 10 and timeAfter T, a record with arrival 5 dated after T but no
    // later than now is returned again, because it was not yet due when the caller read up to 10.
    static const QByteArray sql =
        QByteArray("SELECT arrival, line FROM qelm_messages WHERE ") + kInGroup +
        " AND (arrival > $3::bigint OR record_time > $4::float8) AND record_time <= $5::float8"
        " ORDER BY arrival";
    std::vector<QByteArray> parameters = groupParameters(groupName);
    parameters.push_back(QByteArray::number(arrivalAfter));
    parameters.push_back(dayCountText(timeAfter));
    parameters.push_back(dayCountText(now));
    return m_session.run([&parameters](pg::PgConnection& connection) {
        return recordsOf(connection.exec(sql.constData(), parameters));
    });
}

PgMessageStore::WaitRows PgMessageStore::waitRows(std::optional<qint64> arrivalAfter,
                                                  DateTimeValue timeAfter, DateTimeValue since,
                                                  DateTimeValue now, const QString& groupName) {
    // One statement, one snapshot: the records, then a row of the highest number.
    static const QByteArray tail = " UNION ALL SELECT 1, greatest((SELECT max(arrival) FROM"
                                   " qelm_messages), (SELECT max(arrival) FROM qelm_backup), 0),"
                                   " NULL ORDER BY 1, 2";
    static const QByteArray byArrival =
        QByteArray("SELECT 0, arrival, line FROM qelm_messages WHERE ") + kInGroup +
        " AND (arrival > $3::bigint OR record_time > $4::float8) AND record_time <= $5::float8" +
        tail;
    static const QByteArray byTime =
        QByteArray("SELECT 0, arrival, line FROM qelm_messages WHERE ") + kInGroup +
        " AND record_time >= $3::float8 AND record_time <= $4::float8" + tail;
    // byArrival takes five parameters and byTime four, so the vector is built to match the
    // statement chosen below.
    std::vector<QByteArray> parameters = groupParameters(groupName);
    if (arrivalAfter) {
        parameters.push_back(QByteArray::number(*arrivalAfter));
        parameters.push_back(dayCountText(timeAfter));
    } else {
        parameters.push_back(dayCountText(since));
    }
    parameters.push_back(dayCountText(now));
    const char* const sql = arrivalAfter ? byArrival.constData() : byTime.constData();
    return m_session.run([&](pg::PgConnection& connection) {
        const pg::PgResult rows = connection.exec(sql, parameters);
        WaitRows out;
        // One row is always the maximum row, so the records number rows() - 1; max guards against
        // a negative size.
        out.records.reserve(size_t(std::max(0, rows.rows() - 1)));
        for (int row = 0; row < rows.rows(); ++row) {
            if (rows.text(row, 0) == u"1")
                out.last = rows.toInt64(row, 1);
            else
                out.records.push_back({rows.toInt64(row, 1), rows.text(row, 2)});
        }
        return out;
    });
}

std::optional<qint64> PgMessageStore::arrivalOf(DateTimeValue dateTime, qint32 randam) {
    return m_session.run([&](pg::PgConnection& connection) -> std::optional<qint64> {
        // false sorts before true, so a record still in the data is chosen before a backup one,
        // and among equals the lowest arrival wins.
        const pg::PgResult row =
            connection.exec("SELECT arrival FROM qelm_records WHERE record_time = $1::float8"
                            " AND randam = $2::integer ORDER BY backed_up, arrival LIMIT 1",
                            {dayCountText(dateTime), QByteArray::number(randam)});
        if (row.rows() == 0)
            return std::nullopt;
        return row.toInt64(0, 0);
    });
}

PgMessageStore::Latest PgMessageStore::latest() {
    return m_session.run([](pg::PgConnection& connection) {
        // The record time covers future-dated records as well; max gives NULL with no data
        // records, which leaves time as nullopt.
        const pg::PgResult row = connection.exec(
            "SELECT greatest((SELECT max(arrival) FROM qelm_messages), (SELECT max(arrival) FROM"
            " qelm_backup), 0), (SELECT max(record_time) FROM qelm_messages)");
        Latest out;
        out.arrival = row.toInt64(0, 0);
        if (!row.isNull(0, 1))
            out.time = row.text(0, 1).toDouble();
        return out;
    });
}

std::optional<DateTimeValue> PgMessageStore::nextDue(DateTimeValue now) {
    return m_session.run([now](pg::PgConnection& connection) -> std::optional<DateTimeValue> {
        // Strictly later than now: a record dated exactly now counts as due already. min gives
        // NULL when nothing is pending.
        const pg::PgResult due = connection.exec(
            "SELECT min(record_time) FROM qelm_messages WHERE record_time > $1::float8",
            {dayCountText(now)});
        if (due.isNull(0, 0))
            return std::nullopt;
        return due.text(0, 0).toDouble();
    });
}

std::vector<StoredRecord> PgMessageStore::backupRecords() {
    return m_session.run([](pg::PgConnection& connection) {
        return recordsOf(connection.exec("SELECT arrival, line FROM qelm_backup ORDER BY arrival"));
    });
}

qint64 PgMessageStore::lastArrival() {
    // The rows, not the sequence: a number the sequence gave may belong to a post that has
    // not committed yet, and a cursor beyond it would skip that post.
    return m_session.run([](pg::PgConnection& connection) {
        // greatest skips a NULL maximum from an empty table, and the 0 gives the result for a
        // store with no records at all.
        return connection
            .exec("SELECT greatest((SELECT max(arrival) FROM qelm_messages),"
                  " (SELECT max(arrival) FROM qelm_backup), 0)")
            .toInt64(0, 0);
    });
}

bool PgMessageStore::remove(DateTimeValue dateTime, qint32 randam) {
    return m_session.run([&](pg::PgConnection& connection) {
        pg::PgTransaction transaction(connection);
        // The subquery picks only the lowest arrival among matching rows, so when several records
        // share this date-time and randam, one call removes one of them.
        const pg::PgResult deleted = connection.exec(
            "DELETE FROM qelm_messages WHERE arrival = (SELECT arrival FROM qelm_messages"
            " WHERE record_time = $1::float8 AND randam = $2::integer ORDER BY arrival LIMIT 1)",
            {dayCountText(dateTime), QByteArray::number(randam)});
        // Nothing was deleted, so it returns without committing and sends no notification.
        if (deleted.affected() == 0)
            return false;
        forgetReaders(connection);
        notifyArrival(connection);
        transaction.commit();
        return true;
    });
}

RetentionResult PgMessageStore::runRetention(const RetentionRun& run) {
    using Outcome = RetentionResult::Outcome;
    return m_session.run([&run](pg::PgConnection& connection) {
        pg::PgTransaction transaction(connection);
        // Does not wait: a server that finds another holding the lock reports Busy at once. The
        // lock is released at commit or rollback.
        const bool locked = connection
                                .exec("SELECT pg_try_advisory_xact_lock($1::bigint)",
                                      {QByteArray::number(pgschema::kRetentionLock)})
                                .text(0, 0) == u"t";
        if (!locked)
            return RetentionResult{.outcome = Outcome::Busy};
        // Read under the lock: a run that held it before has committed its time.
        const pg::PgResult last = connection.exec("SELECT last_run FROM qelm_retention");
        // A NULL last_run means no run has happened yet, so the run goes ahead.
        if (!last.isNull(0, 0) && last.text(0, 0).toDouble() >= run.skipIfRunSince)
            return RetentionResult{.outcome = Outcome::Recent};
        RetentionResult result;
        // Dropping comes before moving, so records moved in this run stay in the backup at least
        // until the next run, even when dated before backupCutOff.
        result.dropped = connection
                             .exec("DELETE FROM qelm_backup WHERE record_time < $1::float8",
                                   {dayCountText(run.backupCutOff)})
                             .affected();
        // Moved records keep their arrival number and date-time in qelm_backup, so only dropping
        // backup rows leaves readers behind.
        if (result.dropped > 0)
            forgetReaders(connection);
        // One statement deletes and inserts the same rows, keeping their arrival numbers. A record
        // with a NULL record_time never satisfies the comparison and stays in the data.
        result.moved =
            connection
                .exec("WITH moved AS (DELETE FROM qelm_messages WHERE record_time < $1::float8"
                      " RETURNING arrival, line, record_time, randam, group_name)"
                      " INSERT INTO qelm_backup (arrival, line, record_time, randam, group_name)"
                      " SELECT arrival, line, record_time, randam, group_name FROM moved",
                      {dayCountText(run.dataCutOff)})
                .affected();
        // Written in the same transaction, so a later run that takes the lock sees the time only
        // once this run's changes are committed.
        connection.exec("UPDATE qelm_retention SET last_run = $1::float8", {dayCountText(run.now)});
        transaction.commit();
        // Logged only after the commit has succeeded.
        qCInfo(lcPgStore) << "retention run:" << result.moved << "records to the backup,"
                          << result.dropped << "backup records dropped";
        return result;
    });
}

} // namespace qelm
