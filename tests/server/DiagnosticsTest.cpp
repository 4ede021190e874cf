/*
 * Checks that failures the product code turns into return values still leave exactly one warning,
 * in the expected logging category, holding the reason and what failed, and that filter rules can
 * silence it. Each FailureCase pairs a step that provokes its failure with the category its
 * warning must use. The parameterised SwallowedError suite runs every case three times: with
 * default rules, with every qelm warning off, and with only that case's category off. Further
 * tests check each category's default levels, that debug output appears only once a rule enables
 * it, and that a headless server process writes warnings to stderr unless QT_LOGGING_RULES in its
 * environment turns them off.
 */
#include "client/core/ClientLogging.h"
#include "common/CommonLogging.h"
#include "platform/errors/Errors.h"
#include "platform/rpc/RpcLogging.h"
#include "platform/rpc/client/RpcConnection.h"
#include "platform/rpc/server/MethodTable.h"
#include "platform/shell/ShellLogging.h"
#include "server/core/ServerLogging.h"
#include "tests/server/ServerFixture.h"
#include "tests/support/CapturedMessages.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TestFiles.h"

#include <QLoggingCategory>
#include <QProcessEnvironment>
#include <cerrno>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>

using namespace qelm;
using test::u;

namespace {

// An error that product code turns into a failure value, and what its warning must say.
struct FailureCase {
    // Also used as the printed value and as the instantiated test's name suffix, so it must hold
    // only letters, digits or underscores.
    const char* name;
    // Runs the failing step in `folder`; returns the texts the warning must hold (the reason
    // and what failed). The step's own result is checked inside.
    std::function<QStringList(const QString& folder)> fail;
    // The warning line must start with this name followed by ": ".
    const char* category;
};

// An operation log line whose file cannot be made: its folder is a plain file.
QStringList unwritableLog(const QString& folder) {
    test::ServerFixture fixture;
    // Writing a byte to `plain` makes it a regular file, so any path below it fails with ENOTDIR.
    test::writeBytes(folder + u("/plain"), "x");
    ServerSettings settings = fixture.server.settings();
    settings.sc_logFileName = folder + u("/plain/qelm_logfile.txt");
    fixture.server.setSettings(settings);
    EXPECT_FALSE(fixture.server.unyolog(u("PC01"), u("00-11-22-33-44-55"), u("10.0.0.5"), u("x")));
    // strerror gives the platform's own wording for ENOTDIR; the check matches it
    // case-insensitively.
    return {u("plain/qelm_logfile.txt"), QString::fromLocal8Bit(std::strerror(ENOTDIR))};
}

// A connection to a port that nothing listens on.
QStringList unreachableServer(const QString&) {
    const quint16 port = test::freeLoopbackPort();
    rpc::RpcConnection connection;
    connection.setHost(u("127.0.0.1"));
    connection.setPort(port);
    EXPECT_FALSE(connection.open());
    // The warning must name the host:port pair tried as well as the connect failure.
    return {u("127.0.0.1:") + QString::number(port), u("Failed to connect")};
}

// A remote method that raises: the caller gets 500, the server's operator the reason.
QStringList raisingMethod(const QString&) {
    // A table whose only method throws IoError; invoke must turn the exception into status 500
    // while the warning carries the message text.
    const rpc::MethodTable table(
        u("TServerMethods1"),
        {{u("registMessage"), {}, [](const rpc::Params&) -> rpc::Value {
              throw IoError(u("qelm_data.txt を開けません: No space left on device"));
          }}});
    // Looked up by the full REST path, the form an HTTP request would use.
    const rpc::Method* method = table.find("/datasnap/rest/TServerMethods1/registMessage");
    EXPECT_NE(method, nullptr);
    EXPECT_EQ(table.invoke(*method, R"({"_parameters":[]})").status, 500);
    return {u("registMessage"), u("qelm_data.txt を開けません: No space left on device")};
}

// Every category named here also appears in the defaults test below.
const FailureCase kCases[] = {
    {"AnOperationLogLineThatCannotBeWritten", unwritableLog, "qelm.log"},
    {"AServerThatCannotBeReached", unreachableServer, "qelm.rpc"},
    {"ARemoteMethodThatRaises", raisingMethod, "qelm.rpc"},
};

// gtest calls this to print a parameter, so failure output names the case instead of dumping its
// bytes.
void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

class SwallowedError : public ::testing::TestWithParam<FailureCase> {
protected:
    test::TempFolder folder;
};

} // namespace

TEST_P(SwallowedError, LeavesOneWarningWithItsReasonInItsCategory) {
    const test::CapturedMessages warnings;
    const QStringList expected = GetParam().fail(folder.dir().path());
    const QStringList said = warnings.lines();
    // None or more than one warning fails here, and every captured line is shown joined.
    ASSERT_EQ(said.size(), 1) << said.join(u"\n").toStdString();
    EXPECT_TRUE(said.front().startsWith(u(GetParam().category) + u(": ")))
        << said.front().toStdString();
    for (const QString& part : expected)
        EXPECT_TRUE(said.front().contains(part, Qt::CaseInsensitive))
            << part.toStdString() << " not in: " << said.front().toStdString();
}

TEST_P(SwallowedError, IsSilentWhenTheRulesTurnTheWarningsOff) {
    const test::CapturedMessages warnings;
    // The wildcard matches every qelm category, including nested ones such as qelm.rpc.http.
    QLoggingCategory::setFilterRules(u("qelm.*.warning=false"));
    GetParam().fail(folder.dir().path());
    EXPECT_TRUE(warnings.lines().isEmpty()) << warnings.lines().join(u"\n").toStdString();
}

TEST_P(SwallowedError, IsSilentWhenTheRulesTurnItsOwnCategoryOff) {
    const test::CapturedMessages warnings;
    // Turning off only this category, e.g. "qelm.rpc.warning=false", shows that the warning is not
    // logged under some other category.
    QLoggingCategory::setFilterRules(u(GetParam().category) + u(".warning=false"));
    GetParam().fail(folder.dir().path());
    EXPECT_TRUE(warnings.lines().isEmpty()) << warnings.lines().join(u"\n").toStdString();
}

INSTANTIATE_TEST_SUITE_P(Failures, SwallowedError, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Diagnostics, EveryCategoryWarnsAndKeepsDebugOffByDefault) {
    using Category = const QLoggingCategory& (*)();
    // Each accessor is paired with the exact name it must report, checked with no filter rules
    // applied.
    const std::pair<Category, const char*> categories[] = {
        {lcRpc, "qelm.rpc"},
        {lcLog, "qelm.log"},
        {lcStore, "qelm.store"},
        {lcWait, "qelm.wait"},
        {lcDelivery, "qelm.delivery"},
        {lcServer, "qelm.server"},
        {lcRpcHttp, "qelm.rpc.http"},
        {lcShell, "qelm.shell"},
        {lcClient, "qelm.client"},
        {lcClientRemote, "qelm.client.remote"},
        {lcClientDelivery, "qelm.client.delivery"},
        {lcClientAlerts, "qelm.client.alerts"},
    };
    for (const auto& [category, name] : categories) {
        EXPECT_STREQ(category().categoryName(), name);
        EXPECT_TRUE(category().isWarningEnabled()) << name;
        EXPECT_FALSE(category().isDebugEnabled()) << name;
    }
}

TEST(Diagnostics, DebugMessagesShowOnceTheRulesTurnThemOn) {
    const test::CapturedMessages debug(QtDebugMsg);
    // Logged before the rule is set, so it must not be captured; only "shown" may appear.
    qCDebug(lcRpc) << "hidden";
    QLoggingCategory::setFilterRules(u("qelm.rpc.debug=true"));
    qCDebug(lcRpc) << "shown";
    EXPECT_EQ(debug.lines(), QStringList{u("qelm.rpc: shown")});
}

// The headless server keeps Qt's handler: its warnings go to stderr, where a service
// manager's journal keeps them, and QT_LOGGING_RULES in its environment silences them.
TEST(Diagnostics, AHeadlessServerPrintsItsWarningsOnStderrUnlessTheRulesSilenceThem) {
    // A fresh folder and server for each run keep the two runs' stderr apart.
    for (const bool silenced : {false, true}) {
        test::TempFolder folder;
        test::ServerProcess server(folder.dir().path());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Dropped first so rules inherited from the test runner's environment cannot change the
        // unsilenced run.
        env.remove(u("QT_LOGGING_RULES"));
        if (silenced)
            env.insert(u("QT_LOGGING_RULES"), u("qelm.*.warning=false"));
        server.process().setProcessEnvironment(env);
        ASSERT_TRUE(server.start()) << server.standardError().toStdString();
        // The list of a message the server does not know: an error raised in the method.
        const test::HttpReply reply =
            test::postJson(server.port(), "getDeliveryList", R"({"_parameters":[46000.5,4242]})");
        // The date 46000.5 with randam 4242 names no stored message, so the method raises.
        EXPECT_EQ(reply.status, 500);
        // stderr is read only after the server has exited with status 0.
        EXPECT_EQ(server.stop(), 0);
        const QByteArray said = server.standardError();
        if (silenced) {
            EXPECT_TRUE(said.isEmpty()) << said.toStdString();
        } else {
            // The warning must name both the method and the unknown randam value.
            EXPECT_TRUE(said.contains("qelm.rpc: getDeliveryList failed:")) << said.toStdString();
            EXPECT_TRUE(said.contains("4242")) << said.toStdString();
        }
    }
}
