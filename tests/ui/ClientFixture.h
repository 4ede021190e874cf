#pragma once

#include "client/core/ClientLogic.h"
#include "client/core/RemoteThread.h"
#include "tests/support/FixedHostInfo.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TestFiles.h"

#include <QByteArray>
#include <memory>

namespace qelm::test {

// One client PC as its program sets itself up: its own folder, settings file and log, its
// identity, its connection opened to the configured server, its settings read.
class TestClient {
public:
    TestClient(const QString& hostName, const QString& macAddr, quint16 port,
               const QByteArray& extraSettings = {});

    QString iniPath() const { return folder.path(QStringLiteral("qelmClient.ini")); }
    QString logPath() const { return folder.path(QStringLiteral("qelm_logFile.txt")); }
    // The message field of each line of the client's log.
    QStringList logMessages() const;
    // A restart of the program: the settings read again into a new logic object.
    std::unique_ptr<TClientLogic> restartedLogic();

    TempFolder folder;
    FixedHostInfo host;
    RemoteThread calls{QStringLiteral("calls")};
    // Touched by the test only between the logic's calls, when no job runs.
    ServerConnection& connection = calls.connection();
    TClientLogic logic;
};

// A running headless server in a folder of its own.
class TestServer {
public:
    explicit TestServer(const QByteArray& settings = {});
    quint16 port() const { return process.port(); }
    // The records the server lists now.
    QStringList records();

    TempFolder folder;
    ServerProcess process;
};

} // namespace qelm::test
