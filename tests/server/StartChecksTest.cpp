#include "tests/support/ServerProcess.h"
#include "tests/support/TestFiles.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace qelm;
using test::readBytes;
using test::u;

namespace {

// A run of `QelmServer` that must end by itself; its exit code and what it printed.
struct Ended {
    int code = -1;
    QString output;
};

Ended runToEnd(const QString& folder, const QStringList& arguments) {
    QProcess process;
    process.setWorkingDirectory(folder);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(test::ServerProcess::executable(), arguments);
    if (!process.waitForFinished(20000)) {
        process.kill();
        process.waitForFinished(5000);
        return {};
    }
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAll())};
}

// Every file of a folder with its bytes.
std::map<QString, QByteArray> filesOf(const QString& folder) {
    std::map<QString, QByteArray> files;
    for (const QFileInfo& f : QDir(folder).entryInfoList(QDir::Files | QDir::Hidden))
        files[f.fileName()] = readBytes(f.filePath());
    return files;
}

test::PostedMessage message(const char* dateTime, const char* text, int randam) {
    test::PostedMessage m;
    m.dateTime = u(dateTime);
    m.text = u(text);
    m.randam = randam;
    return m;
}

} // namespace

TEST(StartChecks, ASecondServerOnTheSameDataFileSaysWhoHoldsItAndLeavesEveryFileAlone) {
    test::TempFolder first;
    test::ServerProcess running(first.dir().path());
    ASSERT_TRUE(running.start()) << running.standardError().toStdString();
    ASSERT_EQ(test::postMessage(running.port(), message("2025/12/08 12:00:00", "一通目", 1)).status,
              200);

    // Another settings file elsewhere, naming the running server's data file.
    test::TempFolder second;
    const QString ini = second.path(u("QelmServer.ini"));
    const QByteArray settings =
        "[qelmServer]\nport=" + QByteArray::number(test::freeLoopbackPort()) +
        "\ndataFileName=" + running.path(u("qelm_data.txt")).toUtf8() + "\n";
    test::writeBytes(ini, settings);
    const auto before = filesOf(first.dir().path());

    const Ended ended = runToEnd(second.dir().path(), {u("--headless"), u("--ini"), ini});
    EXPECT_EQ(ended.code, 1);
    EXPECT_TRUE(
        ended.output.contains(u("プロセス %1 の QelmServer").arg(running.process().processId())))
        << ended.output.toStdString();
    EXPECT_EQ(filesOf(first.dir().path()), before);
    EXPECT_EQ(filesOf(second.dir().path()),
              (std::map<QString, QByteArray>{{u("QelmServer.ini"), settings}}));

    // The first goes on serving.
    EXPECT_EQ(test::postMessage(running.port(), message("2025/12/08 12:00:01", "二通目", 2)).status,
              200);
    EXPECT_EQ(running.stop(), 0);
    // Its lock ends with it: the next server on the same files starts.
    test::ServerProcess next(first.dir().path());
    EXPECT_TRUE(next.start()) << next.standardError().toStdString();
}

TEST(StartChecks, CheckConfigPrintsWhatIsWrongAndExitsWithOne) {
    test::TempFolder dir;
    test::writeBytes(dir.path(u("open.key")), "-----BEGIN PRIVATE KEY-----\n");
    QFile(dir.path(u("open.key")))
        .setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    struct Case {
        const char* name;
        QByteArray settings;
        int code;
        const char* said;
    };
    const Case cases[] = {
        {"good settings", "port=8070\n", 0, "OK"},
        {"missing settings file: every default", "", 0, "OK"},
        {"port 0", "port=0\n", 1, "ポート番号 0 は使えません"},
        {"port above 65535", "port=70000\n", 1, "ポート番号 70000 は使えません"},
        {"key without certificate", "tlsKeyFile=x.key\n", 1, "tlsCertFile と tlsKeyFile の両方"},
        {"key others can read",
         "tlsCertFile=c.pem\ntlsKeyFile=" + dir.path(u("open.key")).toUtf8() + "\n", 1,
         "open.key はほかのユーザーが読めます"},
        {"data file in a missing folder", "dataFileName=missing/data.txt\n", 1,
         "missing/data.txt に書き込めません"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString ini = dir.path(u("checked.ini"));
        QFile::remove(ini);
        if (!c.settings.isEmpty())
            test::writeBytes(ini, "[qelmServer]\n" + c.settings);
        const Ended ended = runToEnd(dir.dir().path(), {u("--check-config"), u("--ini"), ini});
        EXPECT_EQ(ended.code, c.code) << ended.output.toStdString();
        EXPECT_TRUE(ended.output.contains(u(c.said))) << ended.output.toStdString();
        // Checking writes no settings and no data.
        EXPECT_EQ(QFileInfo::exists(ini), !c.settings.isEmpty());
        EXPECT_FALSE(QFileInfo::exists(dir.path(u("qelm_data.txt"))));
    }
}

TEST(StartChecks, CheckConfigFindsTheDataFileOfARunningServer) {
    test::TempFolder dir;
    test::ServerProcess running(dir.dir().path());
    ASSERT_TRUE(running.start()) << running.standardError().toStdString();
    const Ended ended =
        runToEnd(dir.dir().path(), {u("--check-config"), u("--ini"), running.iniPath()});
    EXPECT_EQ(ended.code, 1);
    EXPECT_TRUE(ended.output.contains(u("が使っています"))) << ended.output.toStdString();
    EXPECT_EQ(running.stop(), 0);
}

namespace {

// A datagram socket in a folder of the test's, standing for the service manager's.
class NotifySocket {
public:
    explicit NotifySocket(const QString& path)
        : m_fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        const QByteArray name = QFile::encodeName(path);
        std::memcpy(a.sun_path, name.constData(), std::size_t(name.size()));
        m_bound = m_fd >= 0 && ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~NotifySocket() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool bound() const { return m_bound; }
    // The next message, or empty after `ms` without one.
    QByteArray receive(int ms) {
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, ms) != 1)
            return {};
        char buffer[256];
        const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
        return n > 0 ? QByteArray(buffer, int(n)) : QByteArray();
    }

private:
    int m_fd;
    bool m_bound = false;
};

} // namespace

TEST(StartChecks, TheServiceManagerHearsReadyThenTheStartUpBackupsEndThenStopping) {
    test::TempFolder dir;
    NotifySocket manager(dir.path(u("notify")));
    ASSERT_TRUE(manager.bound());
    test::ServerProcess server(dir.dir().path());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u("NOTIFY_SOCKET"), dir.path(u("notify")));
    server.process().setProcessEnvironment(env);
    server.process().start();
    ASSERT_TRUE(server.process().waitForStarted(5000));

    EXPECT_EQ(manager.receive(20000), QByteArray("READY=1"));
    // Ready means served: the very next call is answered.
    EXPECT_EQ(test::postJson(server.port(), "getDateTime", "").status, 200);
    // The start-up backup runs beside the service; its end is a status of its own.
    EXPECT_EQ(manager.receive(20000), QByteArray("STATUS=QelmServer: start-up backup done"));
    server.process().terminate();
    EXPECT_EQ(manager.receive(20000), QByteArray("STOPPING=1"));
    EXPECT_TRUE(server.process().waitForFinished(10000));
    EXPECT_EQ(server.process().exitCode(), 0);
}
