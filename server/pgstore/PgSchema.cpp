#include "server/pgstore/PgSchema.h"

#include "server/pgstore/PgArrays.h"
#include "server/pgstore/PgRecordColumns.h"
#include "server/pgstore/PgStoreLogging.h"

namespace qelm::pgschema {
namespace {

// The randam and group of the backup rows there are, read from their lines as a new row's
// are (PgRecordColumns), in one statement.
void fillBackupColumns(pg::PgConnection& connection) {
    const pg::PgResult rows =
        connection.exec("SELECT arrival, line FROM qelm_backup WHERE record_time IS NOT NULL");
    std::vector<qint64> arrivals;
    QStringList randams, groups;
    arrivals.reserve(size_t(rows.rows()));
    for (int row = 0; row < rows.rows(); ++row) {
        const PgRecordColumns columns = PgRecordColumns::of(rows.text(row, 1));
        arrivals.push_back(rows.toInt64(row, 0));
        randams.append(QString::fromUtf8(columns.randam));
        groups.append(QString::fromUtf8(columns.group));
    }
    if (arrivals.empty())
        return;
    connection.exec("UPDATE qelm_backup b SET randam = NULLIF(t.r, '')::integer, group_name = t.g"
                    " FROM unnest($1::bigint[], $2::text[], $3::text[]) AS t(a, r, g)"
                    " WHERE b.arrival = t.a",
                    {numberArrayOf(arrivals), textArrayOf(randams), textArrayOf(groups)});
}

} // namespace

const std::vector<Migration>& migrations() {
    static const std::vector<Migration> steps = {
        {1,
         {
             // The database's name for cursors, made once.
             "CREATE TABLE qelm_identity (id text NOT NULL,"
             " created timestamptz NOT NULL DEFAULT now())",
             "INSERT INTO qelm_identity (id) VALUES (gen_random_uuid()::text)",
             // Arrival numbers; rows are numbered under kArrivalLock, so numbers become
             // visible in the order they were given.
             "CREATE SEQUENCE qelm_arrival AS bigint",
             // The data records: the record line as the data file holds it (text that CP932
             // can hold), with its date-time (a day count; NULL when unreadable), randam
             // and group read from it for selection.
             "CREATE TABLE qelm_messages ("
             " arrival bigint PRIMARY KEY DEFAULT nextval('qelm_arrival'),"
             " line text NOT NULL,"
             " record_time double precision,"
             " randam integer,"
             " group_name text NOT NULL DEFAULT '')",
             "CREATE INDEX qelm_messages_time ON qelm_messages (record_time, randam)",
             // The backup records, moved from qelm_messages by the retention run.
             "CREATE TABLE qelm_backup ("
             " arrival bigint PRIMARY KEY,"
             " line text NOT NULL,"
             " record_time double precision)",
             "CREATE INDEX qelm_backup_time ON qelm_backup (record_time)",
             // When the last retention run of any server started (a day count).
             "CREATE TABLE qelm_retention (last_run double precision)",
             "INSERT INTO qelm_retention (last_run) VALUES (NULL)",
         }},
        {2,
         {
             // A post is stored once: a retry of a post whose answer was lost finds the
             // first. Copies stored before keep the earliest arrival. The line holds the
             // date-time and randam, so one line is one post; lines that are not records
             // (no date-time, kept from imported files) may repeat.
             "DELETE FROM qelm_messages m USING qelm_messages o"
             " WHERE m.record_time IS NOT NULL AND o.record_time = m.record_time"
             " AND o.line = m.line AND o.arrival < m.arrival",
             "CREATE UNIQUE INDEX qelm_messages_post ON qelm_messages"
             " (record_time, md5(line)) WHERE record_time IS NOT NULL",
         }},
        {3,
         {
             // The PCs known to the cluster, in the order they first called (position): as
             // the roster file's lines, keyed by DeliveryRoster::keyOf; times are exact day
             // counts, `runs` the coverage runs' fields as the file holds them.
             "CREATE TABLE qelm_pcs ("
             " pc_key text PRIMARY KEY,"
             " position bigint GENERATED ALWAYS AS IDENTITY,"
             " mac_addr text NOT NULL,"
             " host_name text NOT NULL,"
             " ip_addr text NOT NULL,"
             " sender text NOT NULL,"
             " group_name text NOT NULL,"
             " first_seen double precision NOT NULL,"
             " last_seen double precision NOT NULL,"
             " runs text NOT NULL DEFAULT '')",
             "CREATE INDEX qelm_pcs_position ON qelm_pcs (position)",
             "CREATE INDEX qelm_pcs_last_seen ON qelm_pcs (last_seen)",
             // What each answer gave each PC: one row per record and PC, written with the
             // answer, so a count never holds a delivery no answer made. Goes with the PC.
             "CREATE TABLE qelm_deliveries ("
             " arrival bigint NOT NULL,"
             " pc_key text NOT NULL REFERENCES qelm_pcs ON DELETE CASCADE,"
             " delivered_at double precision NOT NULL,"
             " PRIMARY KEY (arrival, pc_key))",
             "CREATE INDEX qelm_deliveries_pc ON qelm_deliveries (pc_key)",
             // The first acknowledgement of a record (its date-time and randam) by a PC of
             // the roster.
             "CREATE TABLE qelm_acks ("
             " record_time double precision NOT NULL,"
             " randam integer NOT NULL,"
             " pc_key text NOT NULL REFERENCES qelm_pcs ON DELETE CASCADE,"
             " mac_addr text NOT NULL,"
             " host_name text NOT NULL,"
             " sender text NOT NULL,"
             " acked_at double precision NOT NULL,"
             " PRIMARY KEY (record_time, randam, pc_key))",
             "CREATE INDEX qelm_acks_pc ON qelm_acks (pc_key)",
             // The PCs that polled lately, as every server last wrote them (at most once a
             // minute per PC), in the order they came.
             "CREATE TABLE qelm_active_pcs ("
             " pc_key text PRIMARY KEY,"
             " position bigint GENERATED ALWAYS AS IDENTITY,"
             " name text NOT NULL,"
             " mac_addr text NOT NULL,"
             " host_name text NOT NULL,"
             " ip_addr text NOT NULL,"
             " sender text NOT NULL,"
             " seen double precision NOT NULL)",
             // The key each PC signs its calls with: only its SHA-256, in hexadecimal.
             "CREATE TABLE qelm_pc_keys ("
             " pc_key text PRIMARY KEY,"
             " position bigint GENERATED ALWAYS AS IDENTITY,"
             " mac_addr text NOT NULL,"
             " host_name text NOT NULL,"
             " bound_at double precision NOT NULL,"
             " digest text NOT NULL)",
         }},
        {4,
         {
             // Whether the PC's user acknowledged a record: a full roster drops only PCs
             // that never did and were seen on one day only (made-up PCs poll once).
             "ALTER TABLE qelm_pcs ADD COLUMN acknowledged boolean NOT NULL DEFAULT false",
             "UPDATE qelm_pcs p SET acknowledged = true"
             " WHERE EXISTS (SELECT 1 FROM qelm_acks a WHERE a.pc_key = p.pc_key)",
             // Those PCs, seen longest ago first: a new PC finds the one to drop at once.
             "CREATE INDEX qelm_pcs_droppable ON qelm_pcs (last_seen, position)"
             " WHERE NOT acknowledged AND floor(first_seen) = floor(last_seen)",
             // The number of PCs, kept by the statements that enter and drop them, so that a
             // new PC does not count the roster; its row is also the lock that new PCs take
             // turns on, so that servers together never enter more than the bound.
             "CREATE TABLE qelm_pc_count (pcs bigint NOT NULL)",
             "INSERT INTO qelm_pc_count (pcs) SELECT count(*) FROM qelm_pcs",
             "CREATE FUNCTION qelm_pcs_entered() RETURNS trigger LANGUAGE plpgsql AS $$"
             " DECLARE n bigint := (SELECT count(*) FROM entered);"
             " BEGIN IF n > 0 THEN UPDATE qelm_pc_count SET pcs = pcs + n; END IF;"
             " RETURN NULL; END $$",
             "CREATE FUNCTION qelm_pcs_dropped() RETURNS trigger LANGUAGE plpgsql AS $$"
             " DECLARE n bigint := (SELECT count(*) FROM dropped);"
             " BEGIN IF n > 0 THEN UPDATE qelm_pc_count SET pcs = pcs - n; END IF;"
             " RETURN NULL; END $$",
             "CREATE TRIGGER qelm_pcs_entered AFTER INSERT ON qelm_pcs"
             " REFERENCING NEW TABLE AS entered FOR EACH STATEMENT"
             " EXECUTE FUNCTION qelm_pcs_entered()",
             "CREATE TRIGGER qelm_pcs_dropped AFTER DELETE ON qelm_pcs"
             " REFERENCING OLD TABLE AS dropped FOR EACH STATEMENT"
             " EXECUTE FUNCTION qelm_pcs_dropped()",
         }},
        {5,
         {
             // The backup records keep the randam and group read from the line as the data
             // records do: the deliveries, acknowledgements and audience of a record are then
             // found the same way in the data and in the backup. The retention run carries
             // them over; the rows there are filled from their lines.
             "ALTER TABLE qelm_backup ADD COLUMN randam integer,"
             " ADD COLUMN group_name text NOT NULL DEFAULT ''",
             // The records of the data and of the backup, the data first for a key in both.
             "CREATE VIEW qelm_records AS"
             " SELECT arrival, record_time, randam, group_name, false AS backed_up"
             " FROM qelm_messages UNION ALL"
             " SELECT arrival, record_time, randam, group_name, true FROM qelm_backup",
         },
         fillBackupColumns},
    };
    return steps;
}

void upgrade(pg::PgConnection& connection) {
    upgradeTo(connection, migrations().back().version);
}

void upgradeTo(pg::PgConnection& connection, int target) {
    pg::PgTransaction transaction(connection);
    connection.exec("SELECT pg_advisory_xact_lock($1::bigint)", {QByteArray::number(kSchemaLock)});
    // Read after the lock: a server that created the schema meanwhile has committed it.
    if (connection.exec("SELECT to_regclass('qelm_schema') IS NULL").text(0, 0) == u"t")
        connection.exec("CREATE TABLE qelm_schema (version integer PRIMARY KEY,"
                        " applied timestamptz NOT NULL DEFAULT now())");
    const pg::PgResult current =
        connection.exec("SELECT coalesce(max(version), 0) FROM qelm_schema");
    const qint64 version = current.toInt64(0, 0);
    if (version > migrations().back().version)
        throw StoreUnavailable(
            QStringLiteral("the database's schema is version %1, newer than this server's %2")
                .arg(version)
                .arg(migrations().back().version));
    if (version >= target)
        return;
    for (const Migration& step : migrations()) {
        if (step.version <= version || step.version > target)
            continue;
        for (const char* statement : step.statements)
            connection.exec(statement);
        if (step.fill)
            step.fill(connection);
        connection.exec("INSERT INTO qelm_schema (version) VALUES ($1::integer)",
                        {QByteArray::number(step.version)});
    }
    transaction.commit();
    qCInfo(lcPgStore) << "database schema brought from version" << version << "to" << target;
}

QString identity(pg::PgConnection& connection) {
    return connection.exec("SELECT id FROM qelm_identity").text(0, 0);
}

} // namespace qelm::pgschema
