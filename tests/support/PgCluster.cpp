/*
 * Builds a throw-away PostgreSQL cluster. It finds the newest installed binaries, runs initdb into
 * a temporary folder, appends loopback and port settings to postgresql.conf, and starts the server
 * with pg_ctl. shared creates one instance per program on first call. Every server program goes
 * through run, which forks and execs it with output appended to a log that failures print.
 */
#include "tests/support/PgCluster.h"

#include "platform/pg/PgConnection.h"
#include "tests/support/Loopback.h"

#include <QDir>
#include <QFile>
#include <QVersionNumber>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace qelm::test {
namespace {

// The bin folder of the newest PostgreSQL installed by the Debian packages.
QString findBin() {
    // Components compare numerically, so 16 beats 9.6. A folder name that is not a version parses
    // to a null version and never beats the null starting value.
    QString best;
    QVersionNumber bestVersion;
    const QDir root(QStringLiteral("/usr/lib/postgresql"));
    for (const QString& name : root.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QVersionNumber version = QVersionNumber::fromString(name);
        if (QFile::exists(root.filePath(name + QStringLiteral("/bin/initdb"))) &&
            version > bestVersion) {
            bestVersion = version;
            best = root.filePath(name + QStringLiteral("/bin"));
        }
    }
    return best;
}

// A port of 127.0.0.1 that was free a moment ago.
quint16 freePort() {
    // The socket is closed before returning, so another process may take the port before the
    // server binds it.
    quint16 port = 0;
    const int fd = listenOnLoopback(port, 1);
    if (fd >= 0)
        ::close(fd);
    return port;
}

} // namespace

PgCluster* PgCluster::shared() {
    // Built once; a failed init leaves the pointer null for every later call, and each such call
    // adds a test failure.
    static const std::unique_ptr<PgCluster> cluster = [] {
        std::unique_ptr<PgCluster> c(new PgCluster);
        if (!c->init())
            c.reset();
        return c;
    }();
    if (!cluster)
        ADD_FAILURE() << "the throw-away PostgreSQL cluster did not start";
    return cluster.get();
}

bool PgCluster::init() {
    m_bin = findBin();
    if (m_bin.isEmpty() || !m_dir.isValid()) {
        ADD_FAILURE() << "no PostgreSQL under /usr/lib/postgresql (scripts/deps.sh installs it)";
        return false;
    }
    // As root, the server runs as postgres, which must own the folder that initdb and the server
    // write into.
    if (::geteuid() == 0) {
        const passwd* pw = ::getpwnam("postgres");
        if (!pw ||
            ::chown(QFile::encodeName(m_dir.path()).constData(), pw->pw_uid, pw->pw_gid) != 0) {
            ADD_FAILURE() << "running as root, but the postgres user is missing";
            return false;
        }
    }
    m_data = m_dir.filePath(QStringLiteral("data"));
    m_port = freePort();
    // Trust authentication for user qelm lets url() connect without a password.
    if (!run(QStringLiteral("initdb"),
             {QStringLiteral("-D"), m_data, QStringLiteral("-U"), QStringLiteral("qelm"),
              QStringLiteral("-A"), QStringLiteral("trust"), QStringLiteral("-E"),
              QStringLiteral("UTF8"), QStringLiteral("--locale=C"), QStringLiteral("--no-sync"),
              QStringLiteral("--no-instructions")})) {
        ADD_FAILURE() << "initdb failed:\n" << logText().toStdString();
        return false;
    }
    QFile conf(m_data + QStringLiteral("/postgresql.conf"));
    if (!conf.open(QIODevice::Append)) {
        ADD_FAILURE() << "cannot add to postgresql.conf";
        return false;
    }
    // A later setting in postgresql.conf overrides an earlier one, so appending these is enough.
    conf.write(QStringLiteral("\nlisten_addresses = '127.0.0.1'\nport = %1\n"
                              "unix_socket_directories = '%2'\n"
                              "fsync = off\nfull_page_writes = off\n"
                              "shared_buffers = 16MB\n")
                   .arg(m_port)
                   .arg(m_dir.path())
                   .toUtf8());
    conf.close();
    return start();
}

PgCluster::~PgCluster() {
    if (m_running)
        stop();
}

QString PgCluster::url(const QString& database) const {
    return QStringLiteral("postgresql://qelm@127.0.0.1:%1/%2").arg(m_port).arg(database);
}

QString PgCluster::newDatabase() {
    // Names run t1, t2 and so on, so each call gets a database no earlier call used; it is created
    // from a connection to the postgres database.
    const QString name = QStringLiteral("t%1").arg(++m_databases);
    pg::PgConnection::open(url(QStringLiteral("postgres")))
        ->exec(QStringLiteral("CREATE DATABASE %1").arg(name).toUtf8().constData());
    return url(name);
}

bool PgCluster::stop() {
    // Cleared first, so the destructor does not stop the server again even after a failed stop.
    m_running = false;
    const bool stopped =
        run(QStringLiteral("pg_ctl"),
            {QStringLiteral("-D"), m_data, QStringLiteral("-m"), QStringLiteral("immediate"),
             QStringLiteral("-w"), QStringLiteral("stop")});
    if (!stopped)
        ADD_FAILURE() << "pg_ctl stop failed:\n" << logText().toStdString();
    return stopped;
}

bool PgCluster::start() {
    // -w with -t 60 makes pg_ctl wait up to 60 seconds for the server to accept connections.
    m_running = run(QStringLiteral("pg_ctl"),
                    {QStringLiteral("-D"), m_data, QStringLiteral("-l"),
                     m_dir.filePath(QStringLiteral("server.log")), QStringLiteral("-w"),
                     QStringLiteral("-t"), QStringLiteral("60"), QStringLiteral("start")});
    if (!m_running)
        ADD_FAILURE() << "pg_ctl start failed:\n" << logText().toStdString();
    return m_running;
}

bool PgCluster::run(const QString& program, const QStringList& arguments) const {
    // Everything the child needs is made before fork(): the child only redirects and execs.
    std::vector<QByteArray> args;
    if (::geteuid() == 0)
        args = {"/usr/sbin/runuser", "-u", "postgres", "--"};
    args.push_back(QFile::encodeName(m_bin + u'/' + program));
    for (const QString& a : arguments)
        args.push_back(QFile::encodeName(a));
    std::vector<char*> argv;
    for (QByteArray& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const QByteArray folder = QFile::encodeName(m_dir.path());
    const QByteArray log = QFile::encodeName(m_dir.filePath(QStringLiteral("commands.log")));
    // O_CLOEXEC keeps this descriptor out of the exec'd program, while the dup2 copies on standard
    // output and error stay open in it.
    const int out = ::open(log.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (out < 0)
        return false;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out, STDOUT_FILENO);
        ::dup2(out, STDERR_FILENO);
        // A folder the postgres user may enter (the test's may be closed to it).
        if (::chdir(folder.constData()) != 0)
            ::_exit(126);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(out);
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid)
        return false;
    // Exit statuses 126 (chdir failed) and 127 (exec failed) count as failure like any nonzero
    // status.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

QString PgCluster::logText() const {
    QString text;
    // The command log comes first, then the server's own log, each only if it exists.
    for (const char* name : {"commands.log", "server.log"}) {
        QFile f(m_dir.filePath(QString::fromLatin1(name)));
        if (f.open(QIODevice::ReadOnly))
            text += QString::fromUtf8(f.readAll());
    }
    return text;
}

} // namespace qelm::test
