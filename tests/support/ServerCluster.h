#pragma once

#include "tests/support/HaproxyProcess.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TestFiles.h"

#include <QByteArray>
#include <QString>
#include <memory>
#include <vector>

namespace qelm::test {

class PgCluster;

// Several real QelmServer processes on one new database of the test program's throw-away
// PostgreSQL, each in a folder of its own, and HAProxy with the example configuration in
// front of them when asked. Every process is stopped when the object goes.
class ServerCluster {
public:
    // The per-address bounds are off on every server (all calls come from 127.0.0.1, or
    // from the proxy); `settings` are further lines of every server's [qelmServer].
    explicit ServerCluster(int servers, const QByteArray& settings = {});
    ~ServerCluster();
    ServerCluster(const ServerCluster&) = delete;
    ServerCluster& operator=(const ServerCluster&) = delete;

    // Starts every server and returns once each answers and its start-up backup has ended
    // (false, with the reason added to the test's failures, when one does not).
    bool start();
    // Starts HAProxy in front of the servers and returns once it answers.
    bool startProxy();

    int size() const { return int(m_servers.size()); }
    ServerProcess& server(int i) { return *m_servers[std::size_t(i)]; }
    HaproxyProcess& proxy() { return *m_proxy; }
    PgCluster& database() { return *m_database; }
    const QString& databaseUrl() const { return m_url; }

    // Kills server `i` at once (SIGKILL, as a crash or a pulled plug); true once it ended.
    bool kill(int i);

private:
    PgCluster* m_database;
    QString m_url;
    std::vector<std::unique_ptr<TempFolder>> m_folders;
    std::vector<std::unique_ptr<ServerProcess>> m_servers;
    TempFolder m_proxyFolder;
    std::unique_ptr<HaproxyProcess> m_proxy;
};

} // namespace qelm::test
