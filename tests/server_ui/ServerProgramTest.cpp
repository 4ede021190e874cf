/*
 * Runs the built QelmServer executable as a child process. Without a display it answers --version
 * and --help, and when started normally it says there is no display and runs headless. On the
 * offscreen platform it serves without a tray and ends through the close query on SIGTERM or
 * SIGINT. endWith sends the signal and turns the outcome into an exit code, and the operation log
 * is read back to check the start, backup, shutdown and end lines.
 */
#include "tests/server_ui/ServerUiSupport.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TestFiles.h"

#include <QProcess>
#include <csignal>
#include <gtest/gtest.h>

using namespace qelm;
using test::u;

namespace {

// The environment of a machine without any desktop.
QProcessEnvironment withoutDisplay() {
    // Starts from the current environment and removes every variable that selects a display or Qt
    // platform.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QString::fromLatin1(name));
    return env;
}

// Waits at most ten seconds after the signal; returns -1 on a timeout or a crash exit, so 0 means
// the program handled the signal and exited on its own.
int endWith(QProcess& process, int signalNumber) {
    ::kill(static_cast<pid_t>(process.processId()), signalNumber);
    if (!process.waitForFinished(10000))
        return -1;
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

} // namespace

TEST(ServerProgram, AnswersVersionAndHelpWithoutADesktop) {
    struct Case {
        const char* option;
        const char* expected;
    };
    // QELM_VERSION is joined to the literal at compile time; --help is run twice to look for two
    // different texts.
    for (const Case& c : {Case{"--version", "QelmServer " QELM_VERSION},
                          Case{"--help", "--headless"}, Case{"--help", "$XDG_STATE_HOME/qelm/"}}) {
        QProcess process;
        process.setProcessEnvironment(withoutDisplay());
        process.start(test::ServerProcess::executable(), {QString::fromLatin1(c.option)});
        // A hang fails the case instead of blocking the test.
        ASSERT_TRUE(process.waitForFinished(10000)) << c.option;
        EXPECT_EQ(process.exitCode(), 0) << c.option;
        EXPECT_TRUE(process.readAllStandardOutput().contains(c.expected)) << c.option;
    }
}

namespace {

// QelmServer started without --headless in a folder of the test's.
class ServerProgramTest : public ::testing::Test {
protected:
    // --ini points the process at the fixture's settings file; --headless is not passed, so the
    // display decides the mode.
    ServerProgramTest() { server.process().setArguments({u("--ini"), server.iniPath()}); }
    QStringList logMessages() const { return test::logMessages(server.logPath()); }

    test::TempFolder folder;
    // Declared after folder, so the folder exists when the server is constructed.
    test::ServerProcess server{folder.dir().path()};
};

// How a desktop run ends: SIGTERM as the desktop session ends, SIGINT as 終了 does.
class ServerDesktopProgramTest : public ServerProgramTest,
                                 public ::testing::WithParamInterface<int> {};

} // namespace

TEST_F(ServerProgramTest, WithoutADisplayItSaysSoAndRunsHeadless) {
    server.process().setProcessEnvironment(withoutDisplay());
    ASSERT_TRUE(server.start()) << server.standardError().data();
    EXPECT_EQ(endWith(server.process(), SIGTERM), 0);
    // Exactly one line on standard error.
    const QList<QByteArray> said = server.standardError().trimmed().split('\n');
    ASSERT_EQ(said.size(), 1) << said.join('\n').data();
    EXPECT_TRUE(said.front().contains("no display")) << said.front().data();
    // Headless, a SIGTERM is a plain end.
    EXPECT_EQ(logMessages(),
              (QStringList{u("<QelmServer start>"), u("Backup"), u("<QelmServer end>")}));
}

// SIGTERM is taken as the desktop session ending and adds the shutdown line; SIGINT ends like the
// quit command.
TEST_P(ServerDesktopProgramTest, ServesWithoutATrayAndEndsThroughTheCloseQuery) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u("QT_QPA_PLATFORM"), u("offscreen")); // a desktop without a tray
    server.process().setProcessEnvironment(env);
    ASSERT_TRUE(server.start()) << server.standardError().data();
    // The service answers before any signal is sent.
    EXPECT_TRUE(test::answers(server.port()));

    EXPECT_EQ(endWith(server.process(), GetParam()), 0);
    QStringList expected{u("<QelmServer start>"), u("Backup")};
    if (GetParam() == SIGTERM)
        expected << u("<Windows shutdown>");
    expected << u("<QelmServer end>");
    EXPECT_EQ(logMessages(), expected);
}

// The lambda names each case after the ending it stands for.
INSTANTIATE_TEST_SUITE_P(Signals, ServerDesktopProgramTest, ::testing::Values(SIGTERM, SIGINT),
                         [](const auto& info) {
                             return info.param == SIGTERM ? "SessionEnd" : "Interrupt";
                         });
