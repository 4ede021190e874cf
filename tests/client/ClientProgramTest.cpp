#include "tests/client/ClientProcess.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TestFiles.h"

#include <QProcess>
#include <csignal>
#include <gtest/gtest.h>

using namespace qelm;
using test::u;

namespace {

TEST(ClientProgram, AnswersVersionAndHelpWithoutADesktop) {
    struct Case {
        const char* option;
        const char* expected;
    };
    for (const Case& c : {Case{"--version", "qelmClient " QELM_VERSION}, Case{"--help", "--ini"},
                          Case{"--help", "$XDG_CONFIG_HOME/qelm/"}}) {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(u("QT_QPA_PLATFORM"));
        env.remove(u("DISPLAY"));
        env.remove(u("WAYLAND_DISPLAY"));
        process.setProcessEnvironment(env);
        process.start(test::ClientProcess::executable(), {QString::fromLatin1(c.option)});
        ASSERT_TRUE(process.waitForFinished(10000)) << c.option;
        EXPECT_EQ(process.exitCode(), 0) << c.option;
        EXPECT_TRUE(process.readAllStandardOutput().contains(c.expected)) << c.option;
    }
}

// qelmClient started against a real server, ended by a signal as a desktop session or a
// terminal ends it.
class ClientProgramTest : public ::testing::TestWithParam<int> {
protected:
    test::TempFolder serverFolder;
    test::ServerProcess server{serverFolder.dir().path()};
};

TEST_P(ClientProgramTest, StartsAgainstTheServerAndEndsOnASignal) {
    ASSERT_TRUE(server.start());
    test::ClientProcess client(server.port(), "GroupName=営業\n");
    ASSERT_TRUE(client.start());
    ASSERT_TRUE(client.waitForLogLine(u("PcCheck result:3")))
        << client.process().readAllStandardError().data();

    ASSERT_EQ(::kill(static_cast<pid_t>(client.process().processId()), GetParam()), 0);
    ASSERT_TRUE(client.process().waitForFinished(10000));
    EXPECT_EQ(client.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(client.process().exitCode(), 0);

    EXPECT_EQ(
        client.logMessages(),
        QStringList({u("<QelmClient start>"), u("Log delete"),
                     u("connection OK [127.0.0.1/%1]").arg(server.port()), u("PcCheck result:3")}) +
            test::endLines(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Signals, ClientProgramTest, ::testing::Values(SIGTERM, SIGINT),
                         test::signalCaseName);

} // namespace
