#include "tests/support/ServerCluster.h"

#include "tests/support/PgCluster.h"

#include <gtest/gtest.h>

namespace qelm::test {

ServerCluster::ServerCluster(int servers, const QByteArray& settings)
    : m_database(PgCluster::shared()) {
    if (!m_database)
        return;
    m_url = m_database->newDatabase();
    const QByteArray lines = "databaseUrl=" + m_url.toUtf8() +
                             "\nmaxConnectionsPerAddress=0\nmaxWaitsPerAddress=0\n"
                             "newPcsPerHour=0\npostsPerSecond=0\n" +
                             settings;
    for (int i = 0; i < servers; ++i) {
        m_folders.push_back(std::make_unique<TempFolder>());
        m_servers.push_back(std::make_unique<ServerProcess>(m_folders.back()->dir().path(), lines));
    }
}

ServerCluster::~ServerCluster() {
    // The proxy first, so that no call reaches a server that is stopping.
    m_proxy.reset();
    for (const auto& server : m_servers)
        if (server->process().state() != QProcess::NotRunning)
            server->stop();
}

bool ServerCluster::start() {
    if (!m_database)
        return false;
    for (std::size_t i = 0; i < m_servers.size(); ++i) {
        if (!m_servers[i]->start()) {
            ADD_FAILURE() << "server " << i << " did not start:\n"
                          << m_servers[i]->standardOutput().data()
                          << m_servers[i]->standardError().data();
            return false;
        }
    }
    return true;
}

bool ServerCluster::startProxy() {
    if (HaproxyProcess::executable().isEmpty()) {
        ADD_FAILURE() << "haproxy is not installed (scripts/deps.sh)";
        return false;
    }
    QList<quint16> ports;
    for (const auto& server : m_servers)
        ports << server->port();
    m_proxy = std::make_unique<HaproxyProcess>(m_proxyFolder.dir().path(), ports);
    if (!m_proxy->start()) {
        ADD_FAILURE() << "haproxy did not start:\n" << m_proxy->output().data();
        return false;
    }
    return true;
}

bool ServerCluster::kill(int i) {
    QProcess& process = server(i).process();
    process.kill();
    return process.waitForFinished(5000);
}

} // namespace qelm::test
