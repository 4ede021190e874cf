#include "server/pgstore/PgSchema.h"

#include "server/pgstore/PgStoreLogging.h"

namespace qelm::pgschema {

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
    };
    return steps;
}

void upgrade(pg::PgConnection& connection) {
    pg::PgTransaction transaction(connection);
    connection.exec("SELECT pg_advisory_xact_lock($1::bigint)", {QByteArray::number(kSchemaLock)});
    // Read after the lock: a server that created the schema meanwhile has committed it.
    if (connection.exec("SELECT to_regclass('qelm_schema') IS NULL").text(0, 0) == u"t")
        connection.exec("CREATE TABLE qelm_schema (version integer PRIMARY KEY,"
                        " applied timestamptz NOT NULL DEFAULT now())");
    const pg::PgResult current =
        connection.exec("SELECT coalesce(max(version), 0) FROM qelm_schema");
    const qint64 version = current.toInt64(0, 0);
    const int newest = migrations().back().version;
    if (version > newest)
        throw StoreUnavailable(
            QStringLiteral("the database's schema is version %1, newer than this server's %2")
                .arg(version)
                .arg(newest));
    if (version == newest)
        return;
    for (const Migration& step : migrations()) {
        if (step.version <= version)
            continue;
        for (const char* statement : step.statements)
            connection.exec(statement);
        connection.exec("INSERT INTO qelm_schema (version) VALUES ($1::integer)",
                        {QByteArray::number(step.version)});
    }
    transaction.commit();
    qCInfo(lcPgStore) << "database schema brought from version" << version << "to" << newest;
}

QString identity(pg::PgConnection& connection) {
    return connection.exec("SELECT id FROM qelm_identity").text(0, 0);
}

} // namespace qelm::pgschema
