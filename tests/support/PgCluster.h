#pragma once

#include <QString>
#include <QTemporaryDir>
#include <QtGlobal>
#include <memory>

namespace qelm::test {

// A throw-away PostgreSQL cluster: initdb into a temporary folder, the server on a free port
// of 127.0.0.1 (and a socket in that folder), trust authentication for the user "qelm",
// no syncing to disk (fsync off: a commit still reaches the operating system before it is
// answered, so stopping the server at once loses nothing). Run as the "postgres" user when the
// tests run as root (the server refuses root). Stopped (immediate mode) and removed when destroyed.
class PgCluster {
public:
    // The cluster of this test program, started at first use and stopped when the program
    // ends. Fails the test (and returns nullptr) when it cannot start.
    static PgCluster* shared();
    ~PgCluster();
    PgCluster(const PgCluster&) = delete;
    PgCluster& operator=(const PgCluster&) = delete;

    // A new empty database; its URL.
    QString newDatabase();
    QString url(const QString& database) const;
    quint16 port() const { return m_port; }

    // Stops the server at once (like a crash) and starts it again on the same port. False
    // (with the log printed) when it fails.
    bool stop();
    bool start();
    bool running() const { return m_running; }

private:
    PgCluster() = default;
    bool init();
    // Runs one of the cluster's programs (as the postgres user when root); its output goes to
    // the log file. True on exit status 0.
    bool run(const QString& program, const QStringList& arguments) const;
    QString logText() const;

    // Under /tmp, whatever TMPDIR says: the postgres user must reach it, and the socket's path
    // must stay short.
    QTemporaryDir m_dir{QStringLiteral("/tmp/qelm-pg-XXXXXX")};
    QString m_bin;
    QString m_data;
    quint16 m_port = 0;
    bool m_running = false;
    int m_databases = 0;
};

} // namespace qelm::test
