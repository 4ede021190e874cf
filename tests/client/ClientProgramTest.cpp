#include "platform/text/TextFile.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TestFiles.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QThread>
#include <csignal>
#include <gtest/gtest.h>

using namespace qelm;
using test::u;

namespace {

QString clientExecutable() {
    return QStringLiteral(QELM_CLIENT_EXE);
}

TEST(ClientProgram, AnswersVersionAndHelpWithoutADesktop) {
    struct Case {
        const char* option;
        const char* expected;
    };
    for (const Case& c : {Case{"--version", "qelmClient " QELM_VERSION}, Case{"--help", "--ini"}}) {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(u("QT_QPA_PLATFORM"));
        env.remove(u("DISPLAY"));
        env.remove(u("WAYLAND_DISPLAY"));
        process.setProcessEnvironment(env);
        process.start(clientExecutable(), {QString::fromLatin1(c.option)});
        ASSERT_TRUE(process.waitForFinished(10000)) << c.option;
        EXPECT_EQ(process.exitCode(), 0) << c.option;
        EXPECT_TRUE(process.readAllStandardOutput().contains(c.expected)) << c.option;
    }
}

// qelmClient started against a real server, ended by a signal as a desktop session or a
// terminal ends it.
class ClientProgramTest : public ::testing::TestWithParam<int> {
protected:
    QStringList logMessages() const {
        QStringList out;
        for (const QString& line : text::readLines(logPath))
            out << line.section(u'\t', 4);
        return out;
    }
    // Readiness of another process, not a timer: look at its log until the line appears.
    bool waitForLogLine(const QString& message) {
        const QDeadlineTimer deadline(15000);
        while (!deadline.hasExpired()) {
            if (QFile::exists(logPath) && logMessages().contains(message))
                return true;
            if (client.state() == QProcess::NotRunning)
                return false;
            QThread::msleep(20);
        }
        return false;
    }

    test::TempFolder serverFolder;
    test::TempFolder clientFolder;
    test::ServerProcess server{serverFolder.dir().path()};
    QString iniPath = clientFolder.path(u("client.ini"));
    QString logPath = clientFolder.path(u("qelm_logFile.txt"));
    QProcess client;
};

TEST_P(ClientProgramTest, StartsAgainstTheServerAndEndsOnASignal) {
    ASSERT_TRUE(server.start());
    test::writeBytes(iniPath, "[qelmClient]\nHostName=127.0.0.1\nPort=" +
                                  QByteArray::number(server.port()) + "\nGroupName=営業\n");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u("QT_QPA_PLATFORM"), u("offscreen"));
    client.setProcessEnvironment(env);
    client.setWorkingDirectory(clientFolder.dir().path()); // the log's relative default name
    client.start(clientExecutable(), {u("--ini"), iniPath});
    ASSERT_TRUE(client.waitForStarted(5000));
    ASSERT_TRUE(waitForLogLine(u("PcCheck result:3"))) << client.readAllStandardError().data();

    ASSERT_EQ(::kill(static_cast<pid_t>(client.processId()), GetParam()), 0);
    ASSERT_TRUE(client.waitForFinished(10000));
    EXPECT_EQ(client.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(client.exitCode(), 0);

    QStringList expected{u("<QelmClient start>"), u("Log delete"),
                         u("connection OK [127.0.0.1/%1]").arg(server.port()),
                         u("PcCheck result:3")};
    if (GetParam() == SIGTERM)
        expected << u("<Windows shutdown>");
    expected << u("<QelmClient end>");
    EXPECT_EQ(logMessages(), expected);
}

INSTANTIATE_TEST_SUITE_P(Signals, ClientProgramTest, ::testing::Values(SIGTERM, SIGINT),
                         [](const auto& info) {
                             return std::string(info.param == SIGTERM ? "SessionEnd" : "Interrupt");
                         });

} // namespace
