#include "platform/pg/PgConnection.h"

#include <QLoggingCategory>
#include <libpq-fe.h>

namespace qelm::pg {
namespace {

Q_LOGGING_CATEGORY(lcPg, "qelm.pg")

QString messageOf(const pg_conn* conn) {
    return QString::fromUtf8(PQerrorMessage(conn)).trimmed();
}

// Whether an error state means that this connection is of no more use: a connection error
// (class 08), the server shutting down or starting (57P01..57P03), or a server that does not
// take writes (25006: a standby, after a failover moved the primary elsewhere).
bool isLostState(const QByteArray& state) {
    return state.startsWith("08") || state == "57P01" || state == "57P02" || state == "57P03" ||
           state == "25006";
}

// libpq prints its notices to stderr by default; they go to the log category instead.
void forwardNotice(void*, const char* message) {
    qCDebug(lcPg) << QString::fromUtf8(message).trimmed();
}

} // namespace

void PgResult::Clear::operator()(pg_result* r) const {
    PQclear(r);
}

PgResult::PgResult(pg_result* result)
    : m_result(result) {
}

int PgResult::rows() const {
    return PQntuples(m_result.get());
}

bool PgResult::isNull(int row, int column) const {
    return PQgetisnull(m_result.get(), row, column) != 0;
}

QString PgResult::text(int row, int column) const {
    return QString::fromUtf8(PQgetvalue(m_result.get(), row, column),
                             PQgetlength(m_result.get(), row, column));
}

qint64 PgResult::toInt64(int row, int column) const {
    return QByteArray(PQgetvalue(m_result.get(), row, column)).toLongLong();
}

qint64 PgResult::affected() const {
    return QByteArray(PQcmdTuples(m_result.get())).toLongLong();
}

std::unique_ptr<PgConnection> PgConnection::open(const QString& url) {
    const QByteArray dbname = url.toUtf8();
    // Keywords are taken in order and a later one wins: the URL, given last as "dbname"
    // (expanded), overrides these defaults.
    const char* const keys[] = {"connect_timeout",     "keepalives",       "keepalives_idle",
                                "keepalives_interval", "keepalives_count", "application_name",
                                "client_encoding",     "dbname",           nullptr};
    const char* const values[] = {
        "5", "1", "10", "5", "3", "QelmServer", "UTF8", dbname.constData(), nullptr};
    pg_conn* conn = PQconnectdbParams(keys, values, 1);
    if (!conn)
        throw PgError(QStringLiteral("out of memory for a database connection"), true);
    std::unique_ptr<PgConnection> connection(new PgConnection(conn));
    if (PQstatus(conn) != CONNECTION_OK)
        throw PgError(QStringLiteral("cannot connect to the database: %1").arg(messageOf(conn)),
                      true);
    PQsetNoticeProcessor(conn, forwardNotice, nullptr);
    return connection;
}

PgConnection::PgConnection(pg_conn* connection)
    : m_conn(connection) {
}

PgConnection::~PgConnection() {
    PQfinish(m_conn);
}

PgResult PgConnection::exec(const char* sql, const std::vector<QByteArray>& parameters) {
    std::vector<const char*> values;
    values.reserve(parameters.size());
    for (const QByteArray& p : parameters)
        values.push_back(p.constData());
    pg_result* const r =
        PQexecParams(m_conn, sql, int(values.size()), nullptr, values.data(), nullptr, nullptr, 0);
    PgResult result(r);
    const ExecStatusType status = r ? PQresultStatus(r) : PGRES_FATAL_ERROR;
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK)
        return result;
    const QByteArray state = r ? QByteArray(PQresultErrorField(r, PG_DIAG_SQLSTATE)) : QByteArray();
    const QString message =
        r ? QString::fromUtf8(PQresultErrorMessage(r)).trimmed() : messageOf(m_conn);
    throw PgError(message.isEmpty() ? messageOf(m_conn) : message, !isOpen() || isLostState(state));
}

bool PgConnection::isOpen() const {
    return PQstatus(m_conn) == CONNECTION_OK;
}

int PgConnection::socket() const {
    return PQsocket(m_conn);
}

bool PgConnection::consumeInput() {
    return PQconsumeInput(m_conn) == 1 && isOpen();
}

QStringList PgConnection::takeNotifications() {
    QStringList channels;
    while (PGnotify* n = PQnotifies(m_conn)) {
        channels.append(QString::fromUtf8(n->relname));
        PQfreemem(n);
    }
    return channels;
}

QString PgConnection::serverName() const {
    return QStringLiteral("%1:%2").arg(QString::fromUtf8(PQhost(m_conn)),
                                       QString::fromUtf8(PQport(m_conn)));
}

PgTransaction::PgTransaction(PgConnection& connection)
    : m_connection(connection) {
    m_connection.exec("BEGIN");
}

PgTransaction::~PgTransaction() {
    if (!m_open || !m_connection.isOpen())
        return;
    try {
        m_connection.exec("ROLLBACK");
    } catch (const std::exception& e) {
        qCWarning(lcPg) << "rollback failed:" << reasonOf(e);
    }
}

void PgTransaction::commit() {
    m_open = false;
    m_connection.exec("COMMIT");
}

} // namespace qelm::pg
