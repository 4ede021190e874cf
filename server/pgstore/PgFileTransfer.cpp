/*
 * Moves the server's text files into the database and back out. importFiles reads all three files,
 * opens an upgraded connection, and then, in one transaction, takes the arrival lock, refuses
 * unless the tables are empty, inserts backup, data and roster rows, notifies the arrival channel
 * and commits. exportFiles reads both message tables from one repeatable-read snapshot, ordered by
 * arrival, and writes the files only after the commit.
 */
#include "server/pgstore/PgFileTransfer.h"

#include "common/RecordCodec.h"
#include "platform/pg/PgConnection.h"
#include "platform/text/TextFile.h"
#include "server/core/DeliveryRoster.h"
#include "server/pgstore/PgRecordColumns.h"
#include "server/pgstore/PgSchema.h"
#include "server/pgstore/PgStoreLogging.h"

#include <memory>

namespace qelm::pgfiles {
namespace {

// A missing file reads as no lines, so an absent file adds nothing to the import.
QStringList linesOf(const QString& path) {
    return text::exists(path) ? text::readLines(path) : QStringList();
}

// The schema is upgraded on each opened connection before use, so the tables the statements below
// name are there.
std::unique_ptr<pg::PgConnection> openUpgraded(const QString& url) {
    std::unique_ptr<pg::PgConnection> connection = pg::PgConnection::open(url);
    pgschema::upgrade(*connection);
    return connection;
}

// Any row in messages, backup or PCs throws Error inside the open transaction, so nothing of the
// import is committed.
void refuseUnlessEmpty(pg::PgConnection& connection) {
    const pg::PgResult held =
        connection.exec("SELECT (SELECT count(*) FROM qelm_messages),"
                        " (SELECT count(*) FROM qelm_backup), (SELECT count(*) FROM qelm_pcs)");
    if (held.toInt64(0, 0) + held.toInt64(0, 1) + held.toInt64(0, 2) > 0)
        throw Error(QStringLiteral("the database already holds %1 messages, %2 backup records "
                                   "and %3 PCs; files are imported into an empty database only, "
                                   "nothing was imported")
                        .arg(held.toInt64(0, 0))
                        .arg(held.toInt64(0, 1))
                        .arg(held.toInt64(0, 2)));
}

// Each line takes the next qelm_arrival number, so file order becomes arrival order; an empty time
// or randam column is stored as NULL. Lines that are not records are still stored, and also
// counted in notRecords.
void importBackup(pg::PgConnection& connection, const QStringList& lines, ImportCounts& counts) {
    for (const QString& line : lines) {
        const PgRecordColumns columns = PgRecordColumns::of(line);
        connection.exec("INSERT INTO qelm_backup (arrival, line, record_time, randam, group_name)"
                        " VALUES (nextval('qelm_arrival'), $1, NULLIF($2, '')::float8,"
                        " NULLIF($3, '')::integer, $4)",
                        {columns.line, columns.time, columns.randam, columns.group});
        ++counts.backup;
        counts.notRecords += columns.isRecord() ? 0 : 1;
    }
}

// The conflict target covers only lines with a record time: a second identical line with the same
// time inserts nothing, affected() is 0, and the line is warned about (its first 80 characters)
// and counted as repeated instead of data.
void importData(pg::PgConnection& connection, const QStringList& lines, ImportCounts& counts) {
    for (const QString& line : lines) {
        const PgRecordColumns columns = PgRecordColumns::of(line);
        const pg::PgResult inserted = connection.exec(
            "INSERT INTO qelm_messages (line, record_time, randam, group_name)"
            " VALUES ($1, NULLIF($2, '')::float8, NULLIF($3, '')::integer, $4)"
            " ON CONFLICT (record_time, md5(line)) WHERE record_time IS NOT NULL DO NOTHING",
            {columns.line, columns.time, columns.randam, columns.group});
        if (inserted.affected() == 0) {
            qCWarning(lcPgStore) << "a data line repeats an earlier post, stored once:"
                                 << line.left(80);
            ++counts.repeated;
            continue;
        }
        ++counts.data;
        counts.notRecords += columns.isRecord() ? 0 : 1;
    }
}

void importRoster(pg::PgConnection& connection, const QStringList& lines, ImportCounts& counts) {
    // Unreadable roster lines are left out and counted in rosterSkipped; the loop pairs the i-th
    // roster line with the i-th PC.
    const DeliveryRoster roster = DeliveryRoster::fromLines(lines, &counts.rosterSkipped);
    // The roster's own lines give the runs as the file holds them.
    const QStringList rosterLines = roster.lines();
    for (qsizetype i = 0; i < rosterLines.size(); ++i) {
        const KnownPc& pc = roster.pcs()[size_t(i)];
        // Fields from the eighth on (index 7) are joined back with tabs as the runs text.
        const QStringList fields = tabSplit(rosterLines[i], TabMode::Strict);
        connection.exec(
            "INSERT INTO qelm_pcs (pc_key, mac_addr, host_name, ip_addr, sender, group_name,"
            " first_seen, last_seen, runs) VALUES ($1, $2, $3, $4, $5, $6, $7::float8,"
            " $8::float8, $9)",
            {pc.key.toUtf8(), pc.id.macAddr.toUtf8(), pc.id.hostName.toUtf8(),
             pc.id.ipAddr.toUtf8(), pc.id.sender.toUtf8(), pc.id.groupName.toUtf8(),
             dayCountText(pc.firstContact), dayCountText(pc.lastContact),
             tabJoin(fields.mid(7), TabMode::Strict).toUtf8()});
        ++counts.pcs;
    }
}

// Returns the first column of every row as text, in the order the query gives.
QStringList selectLines(pg::PgConnection& connection, const char* sql) {
    const pg::PgResult rows = connection.exec(sql);
    QStringList lines;
    lines.reserve(rows.rows());
    for (int row = 0; row < rows.rows(); ++row)
        lines.append(rows.text(row, 0));
    return lines;
}

} // namespace

ImportCounts importFiles(const QString& url, const ServerFiles& files) {
    // Read whole first: a file that cannot be read leaves the database untouched.
    const QStringList data = linesOf(files.data);
    const QStringList backup = linesOf(files.backup);
    const QStringList roster = linesOf(files.roster);

    const std::unique_ptr<pg::PgConnection> connection = openUpgraded(url);
    pg::PgTransaction transaction(*connection);
    // Posts wait meanwhile, and a second import finds the first one's rows.
    connection->exec("SELECT pg_advisory_xact_lock($1::bigint)",
                     {QByteArray::number(pgschema::kArrivalLock)});
    refuseUnlessEmpty(*connection);
    ImportCounts counts;
    // The backup holds the older records: its lines are numbered first.
    importBackup(*connection, backup, counts);
    importData(*connection, data, counts);
    importRoster(*connection, roster, counts);
    // PostgreSQL delivers the notification only at commit, so listeners hear of it together with
    // the rows.
    connection->exec("SELECT pg_notify($1, '')", {QByteArray(pgschema::kArrivalChannel)});
    transaction.commit();
    return counts;
}

void exportFiles(const QString& url, const QString& dataPath, const QString& backupPath) {
    const std::unique_ptr<pg::PgConnection> connection = openUpgraded(url);
    // One snapshot for both files: a retention run meanwhile moves no record out of both.
    pg::PgTransaction transaction(*connection);
    // The isolation level is set before the first query, as PostgreSQL requires, so both SELECTs
    // see the same snapshot.
    connection->exec("SET TRANSACTION ISOLATION LEVEL REPEATABLE READ");
    const QStringList data =
        selectLines(*connection, "SELECT line FROM qelm_messages ORDER BY arrival");
    const QStringList backup =
        selectLines(*connection, "SELECT line FROM qelm_backup ORDER BY arrival");
    // The commit comes before the files are written, so the snapshot is released before the slower
    // disk writes.
    transaction.commit();
    text::writeLines(dataPath, data);
    text::writeLines(backupPath, backup);
}

} // namespace qelm::pgfiles
