#include "server/core/ServerSettings.h"
#include "server/pgstore/PgContactWriter.h"
#include "server/pgstore/PgSchema.h"
#include "server/pgstore/PgServerStore.h"
#include "tests/pgstore/PgStoreFixture.h"
#include "tests/support/TestFiles.h"

#include <iostream>

namespace qelm {
namespace {

using test::PgStoreFixture;
using test::u;

// The contacts of the calls (roster and register of active PCs), written behind them.
class PgContactsTest : public PgStoreFixture {
protected:
    void SetUp() override {
        PgStoreFixture::SetUp();
        clock.set(QDateTime(QDate(2026, 12, 14), QTime(8, 0)));
        probe = std::make_unique<PgSession>(url, clock, pgschema::upgrade);
    }

    // PC `i` of グループＡ, from address 10.0.x.y.
    static PcIdentity pc(int i, const QString& ip = QString()) {
        return {u("02-00-00-00-%1-%2")
                    .arg(i / 256, 2, 16, QLatin1Char('0'))
                    .arg(i % 256, 2, 16, QLatin1Char('0'))
                    .toUpper(),
                u("PC%1").arg(i, 5, 10, QLatin1Char('0')),
                ip.isEmpty() ? u("10.0.%1.%2").arg(i / 256).arg(i % 256) : ip, u("user"),
                u("グループＡ")};
    }
    static WaitRequest waitOf(const PcIdentity& id) {
        WaitRequest r;
        r.groupName = id.groupName;
        r.macAddr = id.macAddr;
        r.hostName = id.hostName;
        r.ipAddr = id.ipAddr;
        r.sender = id.sender;
        return r;
    }
    ActivePcRegister::Poll pollOf(const PcIdentity& id) const {
        return ActivePcRegister::poll(id.macAddr, id.ipAddr, id.hostName, id.sender,
                                      clock.nowValue());
    }
    // The PCs of the store's active list now.
    qsizetype active(PgServerStore& store) const {
        return store.activePcs(clock.nowValue()).value_or(QList<ActivePcRegister::Entry>()).size();
    }
    // A PC's call as the server makes it: the wait begins, and the poll is registered.
    static ServerStore::Wait call(PgServerStore& store, const PcIdentity& id,
                                  const ServerStore::NewPcGate& gate, DateTimeValue now) {
        ServerStore::Wait wait = store.beginWait(waitOf(id), false, gate);
        if (wait.admitted)
            store.polled(
                ActivePcRegister::poll(id.macAddr, id.ipAddr, id.hostName, id.sender, now));
        return wait;
    }
    std::unique_ptr<PgServerStore> open(PgContactWriter::Options options = {.background = false}) {
        auto store = std::make_unique<PgServerStore>(url, clock, options);
        store->load(ServerSettings());
        return store;
    }
    // Transaction ids the database handed out since the last call: its writing transactions,
    // each one a commit that waits for the log to reach the disk (the read of it takes one).
    qint64 writes() {
        const qint64 now = probe->run(
            [](pg::PgConnection& c) { return c.exec("SELECT txid_current()").toInt64(0, 0); });
        const qint64 since = now - m_lastXid - 1;
        m_lastXid = now;
        return since;
    }

    std::unique_ptr<PgSession> probe;

private:
    qint64 m_lastXid = 0;
};

// N new PCs call at once: their calls write nothing, and the first answers' deliveries
// write them in a few transactions before the deliveries; every one ends in the roster and
// the active list, and its delivery counts. Next to it, the writes the same calls made
// while each wrote its own contact (PgRoster::contact and PgActivePcs::poll per call).
TEST_F(PgContactsTest, ManyNewPcsAreWrittenInAFewTransactionsBeforeTheirDeliveries) {
    constexpr int kPcs = 2500;
    const std::unique_ptr<PgServerStore> store = open();
    const ServerStore::NewPcGate gate = [] {
        return true;
    };
    writes();

    // As each call wrote them.
    PgSession session(url, clock, pgschema::upgrade);
    PgRoster roster(session);
    PgActivePcs activePcs(session);
    for (int i = 0; i < kPcs; ++i) {
        const PcIdentity id = pc(100000 + i);
        ASSERT_TRUE(roster.contact(id, clock.nowValue(), gate));
        ASSERT_TRUE(activePcs.poll(pollOf(id)));
    }
    const qint64 perCall = writes();

    // Behind the calls.
    std::vector<ServerStore::Wait> waits;
    for (int i = 0; i < kPcs; ++i) {
        waits.push_back(call(*store, pc(i), gate, clock.nowValue()));
        ASSERT_TRUE(waits.back().admitted);
    }
    const qint64 byCalls = writes();
    EXPECT_EQ(byCalls, 0) << "the calls wrote their contacts themselves";

    // A post, given to every one of them; their deliveries are written in one go.
    store->post(test::postOf(u("2026/12/14 08:00:00"), 7));
    WaitSelection selection = store->select(waitOf(pc(0)));
    ASSERT_EQ(selection.arrivals.size(), 1u);
    for (const ServerStore::Wait& wait : waits)
        wait.note(selection);
    writes();
    store->answersNoted();
    const qint64 behind = writes();
    const PgContactWriter::Counts counts = store->contactCounts();
    // Contacts and polls of 2500 PCs in batches of 1000, and the deliveries.
    EXPECT_EQ(counts.transactions, 3);
    EXPECT_EQ(behind, counts.transactions + 1);
    EXPECT_EQ(counts.written, 2 * kPcs);
    EXPECT_EQ(counts.dropped, 0);
    std::cout << "writing transactions for " << kPcs << " new PCs' calls: " << perCall
              << " as each call wrote them; " << byCalls << " in the calls and " << behind
              << " with the first answers' deliveries behind them\n";
    EXPECT_GE(perCall, 2 * kPcs);

    EXPECT_EQ(store->knownPcs(), 2 * kPcs);
    EXPECT_EQ(active(*store), 2 * kPcs);
    const std::vector<std::optional<DeliveryCounts>> delivery =
        store->counts(QStringList{test::record(u("2026/12/14 08:00:00"), 7)});
    ASSERT_TRUE(delivery.front().has_value());
    EXPECT_EQ(delivery.front()->delivered, kPcs) << "deliveries of queued PCs were lost";
    EXPECT_EQ(delivery.front()->audience, 2 * kPcs);
}

// The gate of new PCs is asked of the PCs the roster does not know, and only of them; one
// kept out is neither queued nor kept from asking again at its next call.
TEST_F(PgContactsTest, OnlyANewPcAsksTheGate) {
    const std::unique_ptr<PgServerStore> store = open();
    ASSERT_TRUE(call(*store, pc(1), {}, clock.nowValue()).admitted);
    store->flushContacts();
    const struct {
        const char* name;
        PcIdentity id;
        bool open;
        bool admitted;
        int asked;
    } cases[] = {
        {"a known PC passes a shut gate", pc(1), false, true, 0},
        {"a new PC is kept out by it", pc(2), false, false, 1},
        {"and asks again at once", pc(2), false, false, 1},
        {"a new PC passes an open one", pc(3), true, true, 1},
        {"and is not asked again within the minute", pc(3), false, true, 0},
    };
    for (const auto& c : cases) {
        int asked = 0;
        const ServerStore::NewPcGate gate = [&] {
            ++asked;
            return c.open;
        };
        EXPECT_EQ(store->beginWait(waitOf(c.id), false, gate).admitted, c.admitted) << c.name;
        EXPECT_EQ(asked, c.asked) << c.name;
    }
    EXPECT_EQ(store->knownPcs(), 2);
    EXPECT_FALSE(store->knowsPc(pc(2).macAddr, pc(2).hostName));
}

// A flood of made-up PCs: the queue never holds more than its bound (a call that finds it
// full writes it), a PC queued twice is one entry with its latest texts, and none is lost.
TEST_F(PgContactsTest, TheQueueKeepsItsBoundAndLosesNoContact) {
    PgSession session(url, clock, pgschema::upgrade);
    PgRoster roster(session);
    PgActivePcs activePcs(session);
    PgContactWriter writer(url, clock, roster, activePcs,
                           {.bound = 50, .batch = 20, .background = false});
    const DateTimeValue now = clock.nowValue();
    writer.contact(PgRoster::rowOf(pc(0, u("10.9.9.1")), now));
    writer.contact(PgRoster::rowOf(pc(0, u("10.9.9.2")), now));
    EXPECT_EQ(writer.queued(), 1);
    for (int i = 1; i < 120; ++i) {
        writer.contact(PgRoster::rowOf(pc(i), now));
        ASSERT_LE(writer.queued(), 50) << "after PC " << i;
    }
    // Full at the 51st and the 101st: 50 written each time, in batches of 20.
    EXPECT_EQ(writer.counts().written, 100);
    EXPECT_EQ(writer.counts().transactions, 6);
    EXPECT_EQ(roster.size(), 100);
    writer.flush();
    EXPECT_EQ(writer.queued(), 0);
    EXPECT_EQ(roster.size(), 120);
    const std::vector<KnownPc> pcs = roster.pcs();
    EXPECT_EQ(pcs.front().id.hostName, pc(0).hostName) << "the roster's order is the calls'";
    EXPECT_EQ(pcs.front().id.ipAddr, u("10.9.9.2")) << "a PC queued twice keeps its latest texts";
}

// A batch of new PCs in a full roster drops as many droppable PCs seen longest ago as it
// enters, in one go; without droppable ones the new PCs stay out.
TEST_F(PgContactsTest, ABatchMakesRoomInAFullRosterAsSinglePcsDo) {
    const DateTimeValue t0 = clock.nowValue();
    const struct {
        const char* name;
        int twoDayPcs; // of the 4 in the roster, the first ones seen yesterday too
        QStringList after;
    } cases[] = {
        {"the two seen longest ago go",
         0,
         {u("PC00002"), u("PC00003"), u("PC00010"), u("PC00011")}},
        {"one droppable: one new PC enters",
         3,
         {u("PC00000"), u("PC00001"), u("PC00002"), u("PC00010")}},
        {"none droppable: none enters",
         4,
         {u("PC00000"), u("PC00001"), u("PC00002"), u("PC00003")}},
    };
    for (const auto& c : cases) {
        PgSession session(cluster->newDatabase(), clock, pgschema::upgrade);
        PgRoster roster(session);
        for (int i = 0; i < 4; ++i) {
            if (i < c.twoDayPcs) {
                ASSERT_TRUE(roster.contact(pc(i), t0 - 1)) << c.name;
            }
            ASSERT_TRUE(roster.contact(pc(i), t0 + datetime::seconds(i))) << c.name;
        }
        roster.setMaxPcs(4);
        session.run([&](pg::PgConnection& connection) {
            pg::PgTransaction transaction(connection);
            roster.write(connection, {PgRoster::rowOf(pc(10), t0 + datetime::seconds(60)),
                                      PgRoster::rowOf(pc(11), t0 + datetime::seconds(60))});
            transaction.commit();
        });
        QStringList hosts;
        for (const KnownPc& known : roster.pcs())
            hosts << known.id.hostName;
        EXPECT_EQ(hosts, c.after) << c.name;
        EXPECT_EQ(roster.size(), 4) << c.name;
        EXPECT_EQ(session.run([](pg::PgConnection& connection) {
            return connection.exec("SELECT pcs FROM qelm_pc_count").toInt64(0, 0);
        }),
                  4)
            << c.name << ": the count's row";
    }
}

// A server stopped cleanly writes what it had queued.
TEST_F(PgContactsTest, AStoreStoppedCleanlyLosesNoQueuedContact) {
    std::unique_ptr<PgServerStore> store = open();
    for (int i = 0; i < 30; ++i)
        call(*store, pc(i), {}, clock.nowValue());
    EXPECT_EQ(store->contactCounts().transactions, 0);
    store.reset();
    store = open();
    EXPECT_EQ(store->knownPcs(), 30);
    EXPECT_EQ(active(*store), 30);
}

// The database lost while contacts are queued: nothing crashes, a new PC's call is answered
// 503 (StoreUnavailable) as before, the queued contacts are dropped and counted, and the
// PCs' next calls, once the database is back, write them.
TEST_F(PgContactsTest, ContactsQueuedWhenTheDatabaseIsLostComeWithTheNextCalls) {
    const std::unique_ptr<PgServerStore> store = open();
    ASSERT_TRUE(store->healthy());
    for (int i = 0; i < 5; ++i)
        call(*store, pc(i), {}, clock.nowValue());
    ASSERT_TRUE(cluster->stop());
    store->flushContacts();
    EXPECT_EQ(store->contactCounts().dropped, 10);
    EXPECT_EQ(store->contactCounts().transactions, 0);
    EXPECT_THROW(store->beginWait(waitOf(pc(9)), false, [] { return true; }), StoreUnavailable);
    EXPECT_FALSE(store->healthy());
    ASSERT_TRUE(cluster->start());
    clock.advanceSecs(60);
    ASSERT_TRUE(store->healthy());
    for (int i = 0; i < 5; ++i)
        call(*store, pc(i), {}, clock.nowValue());
    EXPECT_EQ(store->knownPcs(), 5);
    EXPECT_EQ(active(*store), 5);
    EXPECT_EQ(store->contactCounts().written, 10);
}

// With its thread, the writer writes what is queued without being asked.
TEST_F(PgContactsTest, TheWriterThreadWritesWhatIsQueued) {
    const std::unique_ptr<PgServerStore> store = open({});
    for (int i = 0; i < 20; ++i)
        call(*store, pc(i), {}, clock.nowValue());
    ASSERT_TRUE(waitFor([&] { return store->contactCounts().written == 40; }));
    EXPECT_EQ(store->knownPcs(), 20);
}

} // namespace
} // namespace qelm
