/*
 * Tests ConnectionStatus's functions, which turn connection flags, an access-check code and alert
 * facts into an Outcome. The Outcome holds the new flags, an optional tray picture, whether
 * entries are enabled, an optional alert, whether to flush acks or close the connection, and the
 * tool tip. started covers start-up, reached covers a request that reached the server or not, and
 * failed covers the failure path. Each test runs a table of cases through expectOutcome.
 */
#include "client/core/ConnectionStatus.h"

#include "client/core/ClientLogic.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

using namespace qelm;
using test::u;

namespace {

using Flags = ConnectionStatus::Flags;
const ConnectionStatus::AlertFacts kFacts{u("PC01"), u("00-1A-2B-3C-4D-5E"),
                                          u("2025/12/08 12:00:00"), u("srv"), 8070};
// The first Flags member is true while the server can't be reached, and the second is true while
// access is admitted.
constexpr Flags kAdmitted{false, true};
constexpr Flags kRefused{false, false};
constexpr Flags kUnreachable{true, false};
constexpr Flags kUnreachableAdmitted{true, true};
const QString kOnline = u("Qelm クライアント（接続中）");
const QString kOffline = u("Qelm クライアント（接続できません）");

// The caption of the outcome's alert, empty without one.
QString alertCaption(const ConnectionStatus::Outcome& o) {
    return o.alert ? o.alert->caption : QString();
}

struct Expected {
    Flags flags;
    // Empty when the outcome sets no tray picture.
    std::optional<int> tray;
    bool entries;
    // An empty string stands for no alert, because alertCaption gives an empty caption then.
    const char* alert; // caption, "" for none
    bool flush;
    bool close;
    QString toolTip;
};

// Checks every field of the outcome, so a case fails if any one field differs.
void expectOutcome(const ConnectionStatus::Outcome& o, const Expected& e) {
    EXPECT_EQ(o.flags, e.flags);
    EXPECT_EQ(o.trayPicture, e.tray);
    EXPECT_EQ(o.entriesEnabled, e.entries);
    EXPECT_EQ(alertCaption(o), u(e.alert));
    EXPECT_EQ(o.flushAcks, e.flush);
    EXPECT_EQ(o.closeConnection, e.close);
    EXPECT_EQ(o.toolTip, e.toolTip);
}

} // namespace

// A missing code means the server wasn't reached. Code 3 admits. Code 6, kPcCheckFailed or a
// negative code refuses, and only 6 adds a reason to the caption. A refused client is still
// connected, so its tool tip is the online one.
TEST(ConnectionStatus, StartUpTakesTheConnectionTestAndTheAccessCheck) {
    struct Case {
        const char* name;
        std::optional<qint32> code;
        Expected expected;
    };
    const Case cases[] = {
        {"unreachable", std::nullopt, {kUnreachable, 1, false, "", false, false, kOffline}},
        {"admitted", 3, {kAdmitted, std::nullopt, true, "", false, false, kOnline}},
        {"refused by name",
         6,
         {kRefused, 1, false, "許可エラーです。（PC名未登録）", false, false, kOnline}},
        {"check failed",
         TClientLogic::kPcCheckFailed,
         {kRefused, 1, false, "許可エラーです。", false, false, kOnline}},
        {"negative code", -1, {kRefused, 1, false, "許可エラーです。", false, false, kOnline}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectOutcome(ConnectionStatus::started(c.code, kFacts), c.expected);
    }
}

// A reached server always flushes acks. Tray picture 0 is set only when the flags change. The
// recovery alert appears only when a code moves a not-admitted state to admitted, so "back from an
// outage" with no code stays admitted without an alert.
TEST(ConnectionStatus, ARequestThatReachesTheServerLeavesOutageAndRefusal) {
    struct Case {
        const char* name;
        Flags before;
        bool connected;
        std::optional<qint32> code;
        Expected expected;
    };
    // The recovery caption is the fixed text, an ideographic space, then the time from kFacts.
    const char* recovery = "許可復旧\u30002025/12/08 12:00:00";
    const Case cases[] = {
        {"admitted stays",
         kAdmitted,
         true,
         std::nullopt,
         {kAdmitted, std::nullopt, true, "", true, false, kOnline}},
        {"back from an outage",
         kUnreachableAdmitted,
         true,
         std::nullopt,
         {kAdmitted, 0, true, "", true, false, kOnline}},
        {"back and admitted",
         kUnreachable,
         true,
         0,
         {kAdmitted, 0, true, recovery, true, false, kOnline}},
        {"back, still refused",
         kUnreachable,
         true,
         12,
         {kRefused, 0, false, "", true, false, kOnline}},
        {"refused, now admitted",
         kRefused,
         true,
         3,
         {kAdmitted, 0, true, recovery, true, false, kOnline}},
        {"refused, still refused",
         kRefused,
         true,
         6,
         {kRefused, std::nullopt, false, "", true, false, kOnline}},
        {"refused, check failed",
         kRefused,
         true,
         -3,
         {kRefused, std::nullopt, false, "", true, false, kOnline}},
        {"not reached",
         kUnreachable,
         false,
         std::nullopt,
         {kUnreachable, std::nullopt, false, "", false, false, kOffline}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectOutcome(ConnectionStatus::reached(c.before, c.connected, c.code, kFacts), c.expected);
    }
    // The alert text is built from the host srv and port 8070 in kFacts.
    EXPECT_EQ(ConnectionStatus::reached(kUnreachable, true, 0, kFacts).alert->text,
              u("Qelm Message Server に接続されました。\r\nHost Name : srv , Port : http 8070"));
}

// failed sets the unreachable flag, keeps the admitted flag, shows tray picture 1 and closes the
// connection. A state that is already unreachable changes nothing and closes nothing.
TEST(ConnectionStatus, TheFailurePathClosesTheConnectionOnceAndKeepsTheRefusal) {
    struct Case {
        const char* name;
        Flags before;
        Expected expected;
    };
    const Case cases[] = {
        {"admitted", kAdmitted, {kUnreachableAdmitted, 1, false, "", false, true, kOffline}},
        {"refused", kRefused, {kUnreachable, 1, false, "", false, true, kOffline}},
        {"already unreachable",
         kUnreachable,
         {kUnreachable, std::nullopt, false, "", false, false, kOffline}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectOutcome(ConnectionStatus::failed(c.before), c.expected);
    }
}

// The server name appears only while the flags aren't unreachable and the name isn't empty. A
// refused state counts as connected.
TEST(ConnectionStatus, TheToolTipNamesTheServerInUseOnlyWhileConnected) {
    const struct {
        Flags flags;
        const char* server;
        const char* toolTip;
    } cases[] = {
        {kAdmitted, "qelm2:8070", "Qelm クライアント（接続中：qelm2:8070）"},
        {kRefused, "[fe80::1]:8071", "Qelm クライアント（接続中：[fe80::1]:8071）"},
        {kUnreachable, "qelm2:8070", "Qelm クライアント（接続できません）"},
        {kAdmitted, "", "Qelm クライアント（接続中）"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ConnectionStatus::toolTip(c.flags, u(c.server)), u(c.toolTip)) << c.toolTip;
}
