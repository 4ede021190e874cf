/*
 * Tests the state that several servers share through one PostgreSQL database: session health,
 * binding a PC to a key, the register of active PCs, and the delivery roster with its
 * acknowledgements and size bound. PgClusterStateTest opens two PgSessions on the fixture's
 * database. This lets each check write through server a and read through server b, or race the
 * two. Times are t0 plus secs(n), and whole numbers added to t0 are days. PgRosterTest also stores
 * two records, one addressed to group A and one to every group, and defines three PC identities.
 * Threads are started through latches so that both servers act at the same moment.
 */
#include "platform/pg/PgConnection.h"
#include "server/pgstore/PgActivePcs.h"
#include "server/pgstore/PgMessageStore.h"
#include "server/pgstore/PgPcKeys.h"
#include "server/pgstore/PgRoster.h"
#include "server/pgstore/PgSchema.h"
#include "tests/pgstore/PgStoreFixture.h"
#include "tests/support/TestFiles.h"

#include <latch>
#include <thread>

namespace qelm {
namespace {

using test::PgStoreFixture;
using test::record;
using test::u;

// Two servers on one database, each with a connection of its own.
class PgClusterStateTest : public PgStoreFixture {
protected:
    void SetUp() override {
        // The fixture's SetUp must run first, because the sessions are built from its url and
        // clock.
        PgStoreFixture::SetUp();
        for (auto& session : sessions)
            session = std::make_unique<PgSession>(url, clock, pgschema::upgrade);
    }

    PgSession& a() { return *sessions[0]; }
    PgSession& b() { return *sessions[1]; }

    const DateTimeValue t0 = datetime::parse(u("2025/12/08 12:00:00"));
    static DateTimeValue secs(int s) { return datetime::seconds(s); }

    std::unique_ptr<PgSession> sessions[2];
};

// A health check does not queue behind the calls: while one uses the connection the database
// answers, unless that call has been at it for seconds (a database that hangs).
TEST_F(PgClusterStateTest, AHealthCheckDoesNotWaitBehindACallThatUsesTheConnection) {
    ASSERT_TRUE(a().available());
    // `started` ensures the call already holds the connection before the first health check.
    // `release` keeps it busy until the clock has been advanced.
    std::latch started(1), release(1);
    std::thread call([&] {
        a().run([&](pg::PgConnection&) {
            started.count_down();
            release.wait();
            return 0;
        });
    });
    started.wait();
    EXPECT_TRUE(a().available()) << "a connection in use is a working one";
    // Integer division drops any part of a second, and the added second makes the advance strictly
    // longer than kBusyUnhealthyMs.
    clock.advanceSecs(PgSession::kBusyUnhealthyMs / 1000 + 1);
    EXPECT_FALSE(a().available()) << "a call has waited for the database for seconds";
    release.count_down();
    call.join();
    // Once the call ends the session is healthy again, even though the clock is still ahead. Only
    // a call still in progress is timed.
    EXPECT_TRUE(a().available());
}

TEST_F(PgClusterStateTest, APcIsBoundToTheFirstKeyItShowsOnAnyServer) {
    PgPcKeys keysA(a()), keysB(b());
    using V = PcKeyStore::Verdict;
    const QString mac = u("00-1A-2B-3C-4D-5E"), host = u("PC01");
    const struct {
        const char* name;
        PgPcKeys& keys;
        QString mac, host;
        std::optional<QString> key;
        V verdict;
    } steps[] = {
        {"no key yet, none shown", keysA, mac, host, std::nullopt, V::Unsigned},
        {"the first key binds", keysA, mac, host, u("k1"), V::Bound},
        {"the same key on the other server", keysB, mac, host, u("k1"), V::Matched},
        {"another key", keysB, mac, host, u("k2"), V::Refused},
        {"no key for a bound PC", keysA, mac, host, std::nullopt, V::Refused},
        {"the MAC in other letters", keysB, mac.toLower(), host, u("k1"), V::Matched},
        {"a PC known by its host name", keysB, u(""), u("PC09"), u("k9"), V::Bound},
        {"that host name in other letters", keysA, u(""), u("pc09"), u("k9"), V::Matched},
    };
    for (const auto& s : steps)
        EXPECT_EQ(s.keys.check(s.mac, s.host, s.key, t0), s.verdict) << s.name;
    // Both bound PCs are listed in binding order, stamped t0. The first keeps the MAC as it was
    // first written.
    EXPECT_EQ(keysB.list(), (QList<BoundPc>{{mac, host, t0}, {u(""), u("PC09"), t0}}));

    // forget also accepts a MAC written with colons and in lower case.
    EXPECT_TRUE(keysB.forget(u("00:1a:2b:3c:4d:5e")));
    EXPECT_TRUE(keysA.forget(u("pc09")));
    EXPECT_FALSE(keysA.forget(u("PC01"))); // its key is known by its MAC address
    // After forget, PC01 binds afresh, so the new key k2 gives Bound instead of Refused.
    EXPECT_EQ(keysA.check(mac, host, u("k2"), t0), V::Bound);

    // With PC01 bound and a bound of one, a new PC gets Unbound and is not added to the list.
    keysA.setMaxPcs(1);
    EXPECT_EQ(keysA.check(u("00-00-00-00-00-02"), u("PC02"), u("k"), t0), V::Unbound);
    EXPECT_EQ(keysA.list().size(), 1);
}

TEST_F(PgClusterStateTest, TwoServersBindingOnePcAtOnceAgreeOnOneKey) {
    PgPcKeys keys[] = {PgPcKeys(a()), PgPcKeys(b())};
    for (int round = 0; round < 20; ++round) {
        // Each round uses a fresh MAC, 00-00-00-00-01-00 through -19, so earlier rounds cannot
        // decide the race.
        const QString mac = u("00-00-00-00-01-%1").arg(round, 2, 10, QChar(u'0'));
        std::latch start(2);
        PcKeyStore::Verdict verdicts[2];
        std::thread other([&] {
            start.arrive_and_wait();
            verdicts[1] = keys[1].check(mac, QString(), u("other"), t0);
        });
        start.arrive_and_wait();
        verdicts[0] = keys[0].check(mac, QString(), u("mine"), t0);
        other.join();
        // Exactly one server binds its key. The other then finds a different key and is refused.
        const int bound = int(verdicts[0] == PcKeyStore::Verdict::Bound) +
                          int(verdicts[1] == PcKeyStore::Verdict::Bound);
        const int refused = int(verdicts[0] == PcKeyStore::Verdict::Refused) +
                            int(verdicts[1] == PcKeyStore::Verdict::Refused);
        EXPECT_EQ(bound, 1) << round;
        EXPECT_EQ(refused, 1) << round;
    }
}

TEST_F(PgClusterStateTest, ActivePcsAreWrittenOnceAMinuteAndListedClusterWide) {
    PgActivePcs onA(a()), onB(b());
    const QString mac1 = u("00-1A-2B-3C-4D-5E"), mac2 = u("00-1A-2B-3C-4D-5F");
    // Only the MAC, host and time vary; the IP address and user stay fixed.
    const auto poll = [](const QString& mac, const QString& host, DateTimeValue at) {
        return ActivePcRegister::poll(mac, u("10.0.0.5"), host, u("taro"), at);
    };
    const struct {
        const char* name;
        PgActivePcs& server;
        QString mac;
        int at;
        bool written;
    } polls[] = {
        {"first poll", onA, mac1, 0, true},
        {"another PC", onA, mac2, 10, true},
        {"again within the minute", onA, mac1, 30, false},
        {"the MAC in other letters within the minute", onA, mac1.toLower(), 40, false},
        {"on the other server", onB, mac1, 45, true},
        {"a minute after the first", onA, mac1, 61, true},
    };
    // The minute throttle is kept by each server. At 45 s server b writes, although a wrote the
    // same PC 45 s earlier. At 61 s a writes again, 61 s after its first write.
    for (const auto& p : polls)
        EXPECT_EQ(p.server.poll(poll(p.mac, u("PC"), t0 + secs(p.at))), p.written) << p.name;

    // Listing through b shows a's writes. mac1 keeps its first place but carries the 61 s time.
    const QList<ActivePcRegister::Entry> listed = onB.list(t0 + secs(61));
    ASSERT_EQ(listed.size(), 2);
    EXPECT_EQ(listed[0].macAddr, mac1); // keeps its place
    EXPECT_EQ(listed[0].time, ActivePcRegister::entryTime(t0 + secs(61)));
    EXPECT_EQ(listed[1].macAddr, mac2);
    EXPECT_EQ(listed[0].entryText(), poll(mac1, u("PC"), t0 + secs(61)).entry.entryText());

    // PC2 stopped polling at 10 s: gone two minutes later; PC1 stays while written.
    const QList<ActivePcRegister::Entry> later = onA.list(t0 + secs(131));
    ASSERT_EQ(later.size(), 1);
    EXPECT_EQ(later[0].macAddr, mac1);
    // At 182 s PC1's last write, at 61 s, is 121 s old, so it is gone too. At 131 s it was only 70
    // s old.
    EXPECT_TRUE(onA.list(t0 + secs(182)).isEmpty());
}

TEST_F(PgClusterStateTest, AFullRegisterOfActivePcsMakesRoomAsTheFileRegisterDoes) {
    const auto pcMac = [](int n) {
        return u("00-00-00-00-00-%1").arg(n, 2, 10, QChar(u'0'));
    };
    struct Poll {
        int pc, at; // PC number, seconds after t0
    };
    const struct {
        const char* name;
        qint64 maxPcs;
        std::vector<Poll> polls;
        std::vector<int> listed; // in register order
    } cases[] = {
        {"room for all", 3, {{1, 0}, {2, 1}, {3, 2}}, {1, 2, 3}},
        {"the PC seen longest ago goes", 2, {{1, 0}, {2, 1}, {3, 2}}, {2, 3}},
        {"a PC that polls again keeps its place", 2, {{1, 0}, {2, 1}, {1, 61}, {3, 62}}, {1, 3}},
        {"among equal polls the first in order goes", 2, {{1, 5}, {2, 5}, {3, 5}}, {2, 3}},
        {"a refresh makes no room", 1, {{1, 0}, {1, 61}}, {1}},
        {"none kept", 0, {{1, 0}, {2, 1}}, {}},
    };
    // A list a day later leaves the register empty.
    const auto clear = [&] {
        PgActivePcs(a()).list(t0 + 1);
    };
    for (const auto& c : cases) {
        clear();
        PgActivePcs onA(a()), onB(b());
        // Both servers get the same bound, so polls through either one count against a single
        // limit.
        onA.setMaxPcs(c.maxPcs);
        onB.setMaxPcs(c.maxPcs);
        // Every other poll through the other server: the bound is the cluster's.
        bool other = false;
        for (const Poll& p : c.polls) {
            (other ? onB : onA)
                .poll(ActivePcRegister::poll(pcMac(p.pc), u("10.0.0.5"), u("PC"), u("taro"),
                                             t0 + secs(p.at)));
            other = !other;
        }
        QStringList expected;
        for (const int pc : c.listed)
            expected.append(pcMac(pc));
        QStringList listed;
        // Listing at the time of the last poll means no entry has aged out, so only the bound
        // decides what remains.
        for (const ActivePcRegister::Entry& e : onA.list(t0 + secs(c.polls.back().at)))
            listed.append(e.macAddr);
        EXPECT_EQ(listed, expected) << c.name;
    }

    // A flood of made-up PCs keeps the bound; a real PC polling after it is in.
    clear();
    PgActivePcs server(a());
    server.setMaxPcs(10);
    // Sixty fake PCs poll at times 0 to 29 s, repeating, against a bound of 10. Every poll is
    // taken, because older entries make room.
    for (int n = 0; n < 60; ++n)
        ASSERT_TRUE(server.poll(
            ActivePcRegister::poll(pcMac(n), u("10.0.0.9"), u("FAKE"), u("x"), t0 + secs(n % 30))));
    ASSERT_TRUE(server.poll(
        ActivePcRegister::poll(pcMac(99), u("10.0.0.5"), u("PC01"), u("taro"), t0 + secs(30))));
    // The rows are counted through a fresh connection, which checks the table itself and not a
    // server's view of it.
    EXPECT_EQ(
        pg::PgConnection::open(url)->exec("SELECT count(*) FROM qelm_active_pcs").toInt64(0, 0),
        10);
    const QList<ActivePcRegister::Entry> listed = server.list(t0 + secs(30));
    ASSERT_EQ(listed.size(), 10);
    // The real PC polled at 30 s, later than any fake, so it comes last and is the newest entry.
    EXPECT_EQ(listed.back().macAddr, pcMac(99));
}

class PgRosterTest : public PgClusterStateTest {
protected:
    void SetUp() override {
        PgClusterStateTest::SetUp();
        PgMessageStore store(url, clock);
        // append returns the stored record's id. An empty group name marks the record addressed to
        // every group.
        toA = store.append(record(u("2025/12/08 11:00:00"), 1, u("Ａ宛"), u("グループＡ")));
        toAll = store.append(record(u("2025/12/08 11:30:00"), 2, u("全員宛"), u("")));
    }

    const PcIdentity pc1{u("00-1A-2B-3C-4D-5E"), u("PC01"), u("10.0.0.5"), u("taro"),
                         u("グループＡ")};
    const PcIdentity pc2{u("00-1A-2B-3C-4D-5F"), u("PC02"), u("10.0.0.6"), u("hanako"),
                         u("グループＢ")};
    const PcIdentity stranger{u("00-1A-2B-3C-4D-60"), u("PC03"), u("10.0.0.7"), u("jiro"),
                              u("グループＡ")};
    qint64 toA = 0, toAll = 0;
};

TEST_F(PgRosterTest, DeliveriesAndAcknowledgementsCountOnlyWhatHappened) {
    PgRoster onA(a()), onB(b());
    // delivered counts only the deliveries newly recorded. Repeating them through the other server
    // adds none, so it returns 0.
    EXPECT_EQ(onA.delivered(pc1, {toA, toAll}, t0), 2);
    EXPECT_EQ(onB.delivered(pc1, {toA, toAll}, t0 + secs(5)), 0); // the same answer again
    EXPECT_EQ(onB.delivered(pc2, {toAll}, t0), 1);

    const DateTimeValue timeA = datetime::parse(u("2025/12/08 11:00:00"));
    const DateTimeValue timeAll = datetime::parse(u("2025/12/08 11:30:00"));
    const struct {
        const char* name;
        PgRoster& server;
        PcIdentity pc;
        DateTimeValue time;
        qint32 randam;
        bool taken;
    } acks[] = {
        {"a PC of the audience", onA, pc1, timeA, 1, true},
        {"the same PC again, other server", onB, pc1, timeA, 1, false},
        {"a PC of another group", onB, pc2, timeA, 1, false},
        {"a record to every group", onB, pc2, timeAll, 2, true},
        {"a PC not in the roster", onA, stranger, timeAll, 2, false},
        {"a record not in the data", onA, pc1, timeAll, 3, false},
    };
    // An acknowledgement names the record by its time and randam number. pc2 is in group B, so it
    // cannot take the group A record. stranger never made contact, and randam 3 matches no record.
    for (const auto& c : acks)
        EXPECT_EQ(c.server.acknowledge(c.time, c.randam, c.pc, t0), c.taken) << c.name;

    // The audience is the roster PCs a record addresses. For toA that is pc1 only, while toAll
    // reaches pc1 and pc2. Only pc2 acknowledged toAll, so read is 1.
    EXPECT_EQ(onA.counts(toA), (PgRecordCounts{.audience = 1, .delivered = 1, .read = 1}));
    EXPECT_EQ(onB.counts(toAll), (PgRecordCounts{.audience = 2, .delivered = 2, .read = 1}));

    // PC2 last called before the cut-off: it goes, with what it was given and read.
    ASSERT_TRUE(onA.contact(pc1, t0 + 1));
    // The cut-off at half a day falls between pc2's last contact at t0 and pc1's at t0 + 1, so
    // only pc2 is pruned.
    EXPECT_EQ(onB.prune(t0 + 0.5), 1);
    EXPECT_EQ(onA.counts(toAll), (PgRecordCounts{.audience = 1, .delivered = 1, .read = 0}));
}

// A record's deliveries and acknowledgements go when the record goes, whichever way.
TEST_F(PgRosterTest, ReadersOfARecordGoWithTheRecord) {
    PgRoster roster(a());
    PgMessageStore store(url, clock);
    const DateTimeValue timeA = datetime::parse(u("2025/12/08 11:00:00"));
    const DateTimeValue timeAll = datetime::parse(u("2025/12/08 11:30:00"));
    roster.delivered(pc1, {toA, toAll}, t0);
    ASSERT_TRUE(roster.acknowledge(timeA, 1, pc1, t0));
    ASSERT_TRUE(roster.acknowledge(timeAll, 2, pc1, t0));
    const auto rows = [this](const char* table) {
        return pg::PgConnection::open(url)
            ->exec((QByteArray("SELECT count(*) FROM ") + table).constData())
            .toInt64(0, 0);
    };

    // Removing the group A record takes its one delivery and one acknowledgement, leaving those of
    // toAll.
    ASSERT_TRUE(store.remove(timeA, 1));
    EXPECT_EQ(rows("qelm_deliveries"), 1);
    EXPECT_EQ(rows("qelm_acks"), 1);

    // Moved to the backup, the record keeps them; dropped from it, they go.
    const RetentionRun toBackup{
        .now = t0, .dataCutOff = t0, .backupCutOff = t0 - 400, .skipIfRunSince = t0};
    // toAll, stored at 11:30, falls before the data cut-off t0 and is moved. It stays, because the
    // backup cut-off is far earlier.
    ASSERT_EQ(store.runRetention(toBackup).moved, 1);
    EXPECT_EQ(rows("qelm_deliveries"), 1);
    EXPECT_EQ(rows("qelm_acks"), 1);
    const RetentionRun drop{
        .now = t0 + 1, .dataCutOff = t0, .backupCutOff = t0, .skipIfRunSince = t0 + 1};
    // Moving the backup cut-off to t0 drops toAll from the backup, together with its remaining
    // delivery and acknowledgement.
    ASSERT_EQ(store.runRetention(drop).dropped, 1);
    EXPECT_EQ(rows("qelm_deliveries"), 0);
    EXPECT_EQ(rows("qelm_acks"), 0);
}

TEST_F(PgRosterTest, ContactsAreWrittenOnceAMinutePerPc) {
    PgRoster onA(a()), onB(b());
    const struct {
        const char* name;
        PgRoster& server;
        PcIdentity pc;
        int at;
        bool written;
    } calls[] = {
        {"first call", onA, pc1, 0, true},
        {"again within the minute", onA, pc1, 30, false},
        {"on the other server", onB, pc1, 40, true},
        {"a second PC", onA, pc2, 50, true},
        {"the first PC a minute later", onA, pc1, 61, true},
    };
    // The contact throttle is kept by each server, as with active PCs. Server b writes at 40 s,
    // and a writes again at 61 s.
    for (const auto& c : calls)
        EXPECT_EQ(c.server.contact(c.pc, t0 + secs(c.at)), c.written) << c.name;
    // PCs are listed in the order they entered. PC01's first contact stays t0, and its last
    // contact is the write at 61 s.
    const std::vector<KnownPc> pcs = onB.pcs();
    ASSERT_EQ(pcs.size(), 2u);
    EXPECT_EQ(pcs[0].id.hostName, u("PC01"));
    EXPECT_EQ(pcs[0].firstContact, t0);
    EXPECT_EQ(pcs[0].lastContact, t0 + secs(61));
    EXPECT_EQ(pcs[1].id.hostName, u("PC02"));
}

// A PC of the roster: seen first `firstDay` days before t0 and last at t0 + `lastAt` seconds,
// acknowledging the record to every group when `acked`.
struct RosterPc {
    QString host;
    int firstDay = 0;
    int lastAt = 0;
    bool acked = false;
};

PcIdentity pcNamed(const QString& host) {
    // No MAC address: the host name is the key.
    return {QString(), host, u("10.0.0.9"), u("user"), u("グループＡ")};
}

QStringList hostsOf(const std::vector<KnownPc>& pcs) {
    QStringList hosts;
    for (const KnownPc& pc : pcs)
        hosts << pc.id.hostName;
    return hosts;
}

// When the roster is full, a new PC replaces the one with the oldest last contact. Only a PC that
// never acknowledged anything and was seen on a single day can be replaced. If no such PC exists,
// the newcomer is turned away. A known host, matched without regard to case, is only refreshed and
// takes the caller's spelling.
TEST_F(PgRosterTest, AFullRosterDropsTheMadeUpPcSeenLongestAgo) {
    const DateTimeValue timeAll = datetime::parse(u("2025/12/08 11:30:00"));
    const struct {
        const char* name;
        qint64 maxPcs;
        std::vector<RosterPc> roster;
        QString caller;
        bool entered;
        QStringList after;
    } cases[] = {
        {"the one seen longest ago goes, not the first",
         3,
         {{u("P1"), 0, 20}, {u("P2"), 0, 10}, {u("P3"), 0, 30}},
         u("NEW"),
         true,
         {u("P1"), u("P3"), u("NEW")}},
        {"one that acknowledged stays",
         3,
         {{u("P1"), 0, 20}, {u("P2"), 0, 10, true}, {u("P3"), 0, 30}},
         u("NEW"),
         true,
         {u("P2"), u("P3"), u("NEW")}},
        {"one seen on two days stays",
         3,
         {{u("P1"), 0, 20}, {u("P2"), 1, 10}, {u("P3"), 0, 30}},
         u("NEW"),
         true,
         {u("P2"), u("P3"), u("NEW")}},
        {"none droppable: the new PC is left out",
         2,
         {{u("P1"), 1, 20}, {u("P2"), 0, 10, true}},
         u("NEW"),
         false,
         {u("P1"), u("P2")}},
        {"a known PC is refreshed, nobody goes",
         2,
         {{u("P1"), 0, 20}, {u("P2"), 0, 10}},
         u("P2"),
         true,
         {u("P1"), u("P2")}},
        {"the same PC in other letters is known", 1, {{u("P1"), 0, 20}}, u("p1"), true, {u("p1")}},
        {"no room at all", 0, {}, u("NEW"), false, {}},
    };
    for (const auto& c : cases) {
        // Each case gets its own database, so rosters and counts from earlier cases cannot carry
        // over.
        const QString database = cluster->newDatabase();
        PgSession session(database, clock, pgschema::upgrade);
        PgRoster roster(session);
        PgMessageStore(database, clock)
            .append(record(u("2025/12/08 11:30:00"), 2, u("全員宛"), u("")));
        for (const RosterPc& pc : c.roster) {
            if (pc.firstDay > 0) {
                // A contact firstDay days before t0 makes the PC seen on two days, which protects
                // it from being dropped.
                ASSERT_TRUE(roster.contact(pcNamed(pc.host), t0 - pc.firstDay)) << c.name;
            }
            ASSERT_TRUE(roster.contact(pcNamed(pc.host), t0 + secs(pc.lastAt))) << c.name;
            if (pc.acked) {
                ASSERT_TRUE(roster.acknowledge(timeAll, 2, pcNamed(pc.host), t0)) << c.name;
            }
        }
        roster.setMaxPcs(c.maxPcs);
        // The caller comes at 90 s, after every seeded last contact, so it is always the most
        // recent PC.
        EXPECT_EQ(roster.contact(pcNamed(c.caller), t0 + secs(90)), c.entered) << c.name;
        const std::vector<KnownPc> pcs = roster.pcs();
        EXPECT_EQ(hostsOf(pcs), c.after) << c.name;
        for (const KnownPc& pc : pcs) {
            const auto given =
                std::find_if(c.roster.begin(), c.roster.end(),
                             [&](const RosterPc& r) { return r.host == pc.id.hostName; });
            // Only PCs seeded as having acknowledged carry the flag. A newcomer never does.
            EXPECT_EQ(pc.acknowledged, given != c.roster.end() && given->acked) << c.name;
        }
    }
}

TEST_F(PgRosterTest, ARealPcEntersARosterFullOfAThousandMadeUpOnes) {
    PgRoster roster(a());
    // A PC of the office, known since yesterday.
    ASSERT_TRUE(roster.contact(pc2, t0 - 1));
    // Contacts on two days keep pc2 from being dropped later.
    ASSERT_TRUE(roster.contact(pc2, t0));
    roster.setMaxPcs(1000);
    for (int i = 0; i < 1000; ++i) {
        const PcIdentity fake{u("02-00-00-00-%1-%2").arg(i / 100).arg(i % 100), u("FAKE%1").arg(i),
                              u("10.9.0.1"), u("x"), u("")};
        // Fake i makes contact at t0 + 1 s + i ms. pc2 plus fakes 0 to 998 fill the 1000 places,
        // so fake 999 replaces fake 0.
        roster.contact(fake, t0 + secs(1) + i * secs(1) / 1000);
    }

    // The first fakes went one by one; the office's PC stayed.
    const PcIdentity real = stranger;
    // The real PC then replaces fake 1, the oldest droppable PC left, and ends up last in entry
    // order.
    EXPECT_TRUE(roster.contact(real, t0 + secs(5)));
    const std::vector<KnownPc> pcs = roster.pcs();
    ASSERT_EQ(pcs.size(), 1000u);
    EXPECT_EQ(pcs.front().id.hostName, u("PC02"));
    EXPECT_EQ(pcs.back().id.hostName, u("PC03"));
    EXPECT_FALSE(hostsOf(pcs).contains(u("FAKE0")));
    EXPECT_FALSE(hostsOf(pcs).contains(u("FAKE1")));

    // It is in the audience of the next message.
    PgMessageStore store(url, clock);
    const qint64 next = store.append(record(u("2025/12/08 12:00:10"), 7, u("次"), u("グループＡ")));
    // stranger is in group A, so it receives the new group A record.
    EXPECT_EQ(roster.delivered(real, {next}, t0 + secs(6)), 1);
    EXPECT_EQ(roster.counts(next).delivered, 1);
}

TEST_F(PgRosterTest, TwoServersFillingOneRosterKeepItsBound) {
    PgRoster rosters[] = {PgRoster(a()), PgRoster(b())};
    for (PgRoster& roster : rosters)
        roster.setMaxPcs(100);
    std::latch start(2);
    // The two servers contact 300 distinct hosts in all, 150 each, at the same time, against a
    // bound of 100.
    const auto flood = [&](int server) {
        start.arrive_and_wait();
        for (int i = 0; i < 150; ++i)
            rosters[server].contact(pcNamed(u("S%1-%2").arg(server).arg(i)), t0 + secs(i));
    };
    std::thread other(flood, 1);
    flood(0);
    other.join();
    const auto connection = pg::PgConnection::open(url);
    EXPECT_EQ(connection->exec("SELECT count(*) FROM qelm_pcs").toInt64(0, 0), 100);
    // The stored PC count must equal the real number of rows after the race.
    EXPECT_EQ(connection->exec("SELECT pcs FROM qelm_pc_count").toInt64(0, 0), 100);
    // The count follows every way a PC goes.
    EXPECT_EQ(rosters[0].prune(t0 + secs(150)), 100);
    EXPECT_EQ(connection->exec("SELECT pcs FROM qelm_pc_count").toInt64(0, 0), 0);
}

// Folding replaces each CR, LF, tab and NUL with one space, so "\r\n" becomes two spaces.
TEST_F(PgRosterTest, TextsAreKeptFoldedAndReadBackAsKept) {
    PgRoster roster(a());
    const DateTimeValue timeAll = datetime::parse(u("2025/12/08 11:30:00"));
    const struct {
        const char* name;
        PcIdentity sent;
        PcIdentity kept;
    } cases[] = {
        {"a line feed and a tab in the host name",
         {u("00-1A-2B-3C-4D-61"), u("PC\n04\t"), u("10.0.0.8"), u("taro"), u("")},
         {u("00-1A-2B-3C-4D-61"), u("PC 04 "), u("10.0.0.8"), u("taro"), u("")}},
        {"CR and NUL in the user and the group",
         {u("00-1A-2B-3C-4D-62"), u("PC05"), u("10.0.0.9"), QString::fromUtf8("ta\rro\0x", 7),
          u("グループ\nＡ")},
         {u("00-1A-2B-3C-4D-62"), u("PC05"), u("10.0.0.9"), u("ta ro x"), u("グループ Ａ")}},
        {"no MAC: the folded host name is the key",
         {QString(), u("PC\r\n06"), u("10.0.0.10"), u("jiro"), u("")},
         {QString(), u("PC  06"), u("10.0.0.10"), u("jiro"), u("")}},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(roster.contact(c.sent, t0)) << c.name;
        // The kept texts name the same PC, and the PC as it sent them acknowledges.
        EXPECT_FALSE(roster.contact(c.kept, t0 + secs(1))) << c.name << ": throttled as one PC";
        EXPECT_TRUE(roster.acknowledge(timeAll, 2, c.sent, t0)) << c.name;
        EXPECT_FALSE(roster.acknowledge(timeAll, 2, c.kept, t0)) << c.name << ": once per PC";
    }
    const std::vector<KnownPc> pcs = roster.pcs();
    // PCs come back in entry order, which is the order of the cases.
    ASSERT_EQ(pcs.size(), std::size(cases));
    for (size_t i = 0; i < pcs.size(); ++i) {
        const PcIdentity& kept = cases[i].kept;
        // The stored key must equal keyOf applied to the folded identity, not to the one as sent.
        EXPECT_EQ(pcs[i].key, DeliveryRoster::keyOf(kept)) << cases[i].name;
        EXPECT_EQ(hostsOf({pcs[i]}), QStringList{kept.hostName}) << cases[i].name;
        EXPECT_EQ(pcs[i].id.sender, kept.sender) << cases[i].name;
        EXPECT_EQ(pcs[i].id.groupName, kept.groupName) << cases[i].name;
    }
    const pg::PgResult acks = pg::PgConnection::open(url)->exec(
        "SELECT host_name, sender FROM qelm_acks ORDER BY host_name");
    ASSERT_EQ(acks.rows(), 3);
    EXPECT_EQ(acks.text(0, 0), u("PC  06"));
    EXPECT_EQ(acks.text(1, 0), u("PC 04 "));
    EXPECT_EQ(acks.text(2, 1), u("ta ro x"));
}

// A roster of the schema before PCs were dropped for room: its PCs are counted, and those
// that acknowledged something are kept.
TEST_F(PgRosterTest, AnUpgradeCountsThePcsAndMarksThoseThatAcknowledged) {
    // The database is built by hand at schema version 3 and then upgraded by the session, as an
    // older installation would be.
    const QString database = cluster->newDatabase();
    {
        const auto connection = pg::PgConnection::open(database);
        connection->exec("CREATE TABLE qelm_schema (version integer PRIMARY KEY,"
                         " applied timestamptz NOT NULL DEFAULT now())");
        for (const pgschema::Migration& step : pgschema::migrations()) {
            // Migrations are applied in the order listed until one is newer than version 3.
            if (step.version > 3)
                break;
            for (const char* statement : step.statements)
                connection->exec(statement);
            connection->exec("INSERT INTO qelm_schema (version) VALUES ($1::integer)",
                             {QByteArray::number(step.version)});
        }
        for (const char* host : {"P1", "P2"})
            connection->exec("INSERT INTO qelm_pcs (pc_key, mac_addr, host_name, ip_addr, sender,"
                             " group_name, first_seen, last_seen)"
                             " VALUES ('host:' || lower($1), '', $1, '', '', '', 1, 1)",
                             {QByteArray(host)});
        // Only P1 gets an acknowledgement, tied to P1 through its key.
        connection->exec("INSERT INTO qelm_acks VALUES (1, 1, 'host:p1', '', 'P1', '', 1)");
    }
    PgSession session(database, clock, pgschema::upgrade);
    PgRoster roster(session);
    // Both old PCs are counted, so the roster is already full. NEW can enter only by replacing P2,
    // because P1 acknowledged something. Had the count started at zero, all three PCs would
    // remain.
    roster.setMaxPcs(2);
    EXPECT_TRUE(roster.contact(pcNamed(u("NEW")), t0));
    EXPECT_EQ(hostsOf(roster.pcs()), (QStringList{u("P1"), u("NEW")}));
}

} // namespace
} // namespace qelm
