/*
 * Tests PcKeyFile, which binds a PC to the first key it shows and judges later calls against that
 * key. A PC is identified by its MAC, or by its host name when the MAC is empty. check returns a
 * Verdict and records each new binding in a file that a later PcKeyFile reads back; forget removes
 * bindings and the file is rewritten. The last test goes through the server's checkPcKeys, which
 * consults the bindings only when sc_pcKeys is set and logs refusals at most once per PC and
 * minute.
 */
#include "platform/text/TextFile.h"
#include "server/core/PcKeyFile.h"
#include "tests/server/ServerFixture.h"

#include <QFile>
#include <gtest/gtest.h>

using namespace qelm;
using test::u;
using Verdict = PcKeyStore::Verdict;

namespace {

class PcKeysTest : public ::testing::Test {
protected:
    test::TempFolder dir;
    QString path = dir.path(u("qelm_pcs_keys.txt"));
    // Every binding made in these tests records this time, which list then reports.
    DateTimeValue now = datetime::parse(u("2025/12/08 12:00:00"));
};

} // namespace

TEST_F(PcKeysTest, APcIsBoundToTheFirstKeyItShowsAndToNoOther) {
    PcKeyFile keys(path);
    struct Case {
        const char* name;
        const char* mac;
        const char* host;
        std::optional<const char*> key;
        Verdict expected;
    };
    // The cases share one PcKeyFile and run in order, so each verdict depends on the bindings made
    // by the cases before it.
    const Case cases[] = {
        {"no key for an unbound PC", "00-11-22-33-44-55", "PC01", std::nullopt, Verdict::Unsigned},
        {"the first key binds", "00-11-22-33-44-55", "PC01", "k1", Verdict::Bound},
        {"the same key", "00-11-22-33-44-55", "PC01", "k1", Verdict::Matched},
        {"the MAC in other letter case, another host name", "00-11-22-33-44-55", "ELSE", "k1",
         Verdict::Matched},
        {"another key", "00-11-22-33-44-55", "PC01", "k2", Verdict::Refused},
        {"no key", "00-11-22-33-44-55", "PC01", std::nullopt, Verdict::Refused},
        {"a key that begins like it", "00-11-22-33-44-55", "PC01", "k10", Verdict::Refused},
        {"an empty key", "00-11-22-33-44-55", "PC01", "", Verdict::Refused},
        {"a PC without MAC by its host name", "", "NOMAC", "k3", Verdict::Bound},
        {"its host name in other letter case", "", "nomac", "k3", Verdict::Matched},
        {"a MAC whose PC has that host name is another PC", "00-AA-AA-AA-AA-AA", "NOMAC", "k4",
         Verdict::Bound},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // nullopt stands for a call with no key at all, which differs from the empty string: an
        // unbound PC without a key is Unsigned, while an empty key on a bound PC is Refused.
        const std::optional<QString> key = c.key ? std::optional<QString>(u(*c.key)) : std::nullopt;
        EXPECT_EQ(keys.check(u(c.mac), u(c.host), key, now), c.expected);
    }
    // The list follows the order of binding, and the MAC-identified PC is kept apart from the
    // MAC-less NOMAC even though both have that host name.
    EXPECT_EQ(keys.list(), (QList<BoundPc>{{u("00-11-22-33-44-55"), u("PC01"), now},
                                           {u(""), u("NOMAC"), now},
                                           {u("00-AA-AA-AA-AA-AA"), u("NOMAC"), now}}));
}

TEST_F(PcKeysTest, BindingsAreReadBackAndForgettingLetsANewKeyBind) {
    {
        // The first PcKeyFile goes out of scope before the file is read, so the checks that follow
        // rely only on what it wrote.
        PcKeyFile keys(path);
        keys.check(u("00-11-22-33-44-55"), u("PC01"), u("k1"), now);
        keys.check(u(""), u("NOMAC"), u("k2"), now);
    }
    // Digests only, readable by the owner only.
    const QByteArray bytes = test::readBytes(path);
    EXPECT_FALSE(bytes.contains("k1"));
    EXPECT_EQ(QFile::permissions(path) & (QFileDevice::ReadGroup | QFileDevice::ReadOther), 0);

    PcKeyFile keys(path);
    // k1 was read back from the file, so the other key is refused.
    EXPECT_EQ(keys.check(u("00-11-22-33-44-55"), u("PC01"), u("k9"), now), Verdict::Refused);
    EXPECT_EQ(keys.check(u(""), u("NOMAC"), u("k2"), now), Verdict::Matched);
    EXPECT_FALSE(keys.forget(u("00-99-99-99-99-99")));
    // A MAC written with colons finds the binding stored with dashes.
    EXPECT_TRUE(keys.forget(u("00:11:22:33:44:55")));
    // The MAC-less PC is found by its host name in another letter case.
    EXPECT_TRUE(keys.forget(u("nomac")));
    EXPECT_TRUE(keys.list().isEmpty());
    // Once forgotten, the PC binds whichever key it shows next.
    EXPECT_EQ(keys.check(u("00-11-22-33-44-55"), u("PC01"), u("k9"), now), Verdict::Bound);

    // The file was rewritten without the forgotten PCs; a new binding was appended.
    PcKeyFile reread(path);
    EXPECT_EQ(reread.list(), (QList<BoundPc>{{u("00-11-22-33-44-55"), u("PC01"), now}}));
    EXPECT_EQ(reread.check(u("00-11-22-33-44-55"), u("PC01"), u("k9"), now), Verdict::Matched);
}

TEST_F(PcKeysTest, UnreadableAndReplacedLinesAreDroppedAndTheFileTidied) {
    {
        PcKeyFile keys(path);
        keys.check(u("00-11-22-33-44-55"), u("PC01"), u("k1"), now);
    }
    const QByteArray good = test::readBytes(path);
    // A later line for the PC (a binding after a forgetting the file did not see) wins.
    test::writeBytes(path, good + "garbage\r\n\r\n00-11-22-33-44-55\tPC01\t2025/12/08 13:00:00\t" +
                               QByteArray(64, 'a') + "\r\n");
    PcKeyFile keys(path);
    // The garbage and the blank line are dropped, and the later line replaces the earlier one for
    // the same PC.
    ASSERT_EQ(keys.list().size(), 1);
    EXPECT_EQ(keys.list()[0].boundAt, datetime::parse(u("2025/12/08 13:00:00")));
    // The PC now holds the planted line's key, so k1 is refused.
    EXPECT_EQ(keys.check(u("00-11-22-33-44-55"), u("PC01"), u("k1"), now), Verdict::Refused);
    // Reading the file rewrote it, leaving only the one line that survives.
    EXPECT_EQ(text::readLines(path).size(), 1);
}

TEST_F(PcKeysTest, BeyondMaxPcsNoPcIsBoundAndItsCallsGoOn) {
    PcKeyFile keys(path);
    keys.setMaxPcs(1);
    EXPECT_EQ(keys.check(u("00-00-00-00-00-01"), u("A"), u("k"), now), Verdict::Bound);
    // The second PC finds no room and is not bound, yet admits still lets its call through.
    EXPECT_EQ(keys.check(u("00-00-00-00-00-02"), u("B"), u("k"), now), Verdict::Unbound);
    EXPECT_TRUE(admits(Verdict::Unbound));
    EXPECT_EQ(keys.list().size(), 1);
}

TEST(PcKeyRefusals, AreLoggedOncePerPcAndMinuteWithTheNumberHeldBack) {
    test::ServerFixture f;
    ServerSettings s = f.server.settings();
    s.sc_pcKeys = 1;
    f.server.setSettings(s);
    // Checking is switched on and the bindings are loaded; the unread fixture below skips this
    // step.
    f.server.loadPcKeys();
    const QList<PcClaim> a{{u("PC01"), u("00-11-22-33-44-55")}};
    const QList<PcClaim> b{{u("PC02"), u("00-11-22-33-44-66")}};
    // checkPcKeys returns true when it refuses a call; here each PC binds its first key and so is
    // not refused.
    ASSERT_FALSE(f.server.checkPcKeys(u("checkMessage"), a, u("secret-a")));
    ASSERT_FALSE(f.server.checkPcKeys(u("checkMessage"), b, u("secret-b")));
    const auto refusals = [&] {
        return text::readLines(f.logFile()).filter(u("refused"));
    };
    // Three rounds give six refusals, three for each PC, but only the first refusal of each is
    // logged.
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(f.server.checkPcKeys(u("ackMessage"), a, u("guess")));
        EXPECT_TRUE(f.server.checkPcKeys(u("ackMessage"), b, std::nullopt));
    }
    EXPECT_EQ(refusals().size(), 2);
    // After 61 seconds the next refusal for a is logged, reporting the two refused in the second
    // and third rounds.
    f.clock.advanceSecs(61);
    EXPECT_TRUE(f.server.checkPcKeys(u("ackMessage"), a, u("guess")));
    const QStringList logged = refusals();
    ASSERT_EQ(logged.size(), 3);
    EXPECT_TRUE(logged[2].contains(u("(2 more since the last warning)")));
    // Neither the keys that bound nor the guessed ones reach the log.
    for (const QString& line : logged) {
        EXPECT_FALSE(line.contains(u("secret")) || line.contains(u("guess")));
    }

    // Keys that could not be read speak for no PC.
    test::ServerFixture unread;
    unread.server.setSettings(s);
    // loadPcKeys was never called on this server.
    EXPECT_TRUE(unread.server.checkPcKeys(u("ackMessage"), a, u("secret-a")));
    EXPECT_FALSE(unread.server.checkPcKeys(u("ackMessage"), {{u(""), u("")}}, std::nullopt));

    // With pcKeys=0 nothing is checked.
    s.sc_pcKeys = 0;
    f.server.setSettings(s);
    // false means the call is not refused.
    EXPECT_FALSE(f.server.checkPcKeys(u("ackMessage"), a, u("guess")));
}
