#pragma once

#include "platform/errors/Errors.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

// libpq's types stay in PgConnection.cpp: nothing else includes its header.
struct pg_conn;
struct pg_result;

namespace qelm::pg {

// A statement or a connection attempt failed. `lost` tells that the connection can no
// longer be used (broken, the server shutting down, or a read-only server after a failover):
// the caller opens a new one; otherwise the statement itself was refused and the connection
// still serves.
class PgError : public Error {
public:
    PgError(const QString& message, bool lost)
        : Error(message)
        , m_lost(lost) {}
    bool lost() const noexcept { return m_lost; }

private:
    bool m_lost;
};

// The rows of a statement that succeeded. Values are text (libpq's text format).
class PgResult {
public:
    explicit PgResult(pg_result* result);
    int rows() const;
    bool isNull(int row, int column) const;
    QString text(int row, int column) const;
    qint64 toInt64(int row, int column) const;
    // The number of rows a DELETE, INSERT or UPDATE touched.
    qint64 affected() const;

private:
    struct Clear {
        void operator()(pg_result* r) const;
    };
    std::unique_ptr<pg_result, Clear> m_result;
};

// One connection to a PostgreSQL server. Not thread-safe: one user at a time.
//
// The URL is handed to libpq as it is (a connection string "host=... dbname=..." or a URI
// "postgresql://..."), so libpq's own choice of server applies: a URI naming several hosts,
// "postgresql://db1:5432,db2:5432/qelm?target_session_attrs=read-write", connects to the
// first that accepts writes, which after a failover is the new primary. Defaults that the
// URL may override: a 5 s connect timeout and TCP keepalives, so that a dead server is
// noticed by a connection that only listens.
class PgConnection {
public:
    // Throws PgError (lost) when no server of the URL can be reached.
    static std::unique_ptr<PgConnection> open(const QString& url);
    ~PgConnection();
    PgConnection(const PgConnection&) = delete;
    PgConnection& operator=(const PgConnection&) = delete;

    // Runs one statement with text parameters ($1, $2, ...). Throws PgError.
    PgResult exec(const char* sql, const std::vector<QByteArray>& parameters = {});
    // Whether the connection is still good as far as libpq knows.
    bool isOpen() const;
    // The socket to watch for notifications.
    int socket() const;
    // Reads what the server sent (after the socket became readable). False when the
    // connection is lost.
    bool consumeInput();
    // The channels of the notifications received so far, oldest first.
    QStringList takeNotifications();
    // "host:port" of the server connected to, for log lines.
    QString serverName() const;

private:
    explicit PgConnection(pg_conn* connection);
    pg_conn* m_conn;
};

// A transaction on a connection: begun by the constructor, rolled back by the destructor
// unless committed. Throws PgError as PgConnection::exec does.
class PgTransaction {
public:
    explicit PgTransaction(PgConnection& connection);
    ~PgTransaction();
    PgTransaction(const PgTransaction&) = delete;
    PgTransaction& operator=(const PgTransaction&) = delete;
    void commit();

private:
    PgConnection& m_connection;
    bool m_open = true;
};

} // namespace qelm::pg
