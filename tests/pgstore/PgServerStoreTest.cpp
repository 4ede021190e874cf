#include "server/pgstore/PgServerStore.h"

#include "common/DeliveryList.h"
#include "platform/errors/Errors.h"
#include "platform/pg/PgConnection.h"
#include "server/core/ServerSettings.h"
#include "server/pgstore/PgRecordColumns.h"
#include "server/pgstore/PgSchema.h"
#include "tests/pgstore/PgStoreFixture.h"

namespace qelm::test {
namespace {

using namespace std::chrono_literals;

// The wait of a PC of グループＡ from `cursor`.
WaitRequest waitFrom(const std::optional<WaitCursor>& cursor) {
    WaitRequest r;
    r.groupName = QStringLiteral("グループＡ");
    r.macAddr = QStringLiteral("00-11-22-33-44-55");
    r.hostName = QStringLiteral("PC02");
    r.cursor = cursor;
    return r;
}

// Two servers' stores on one database, each listening for the other's posts; `wakes` counts
// B's wake-ups (the first when it began to listen).
class PgServerStoreTest : public PgStoreFixture {
protected:
    void SetUp() override {
        PgStoreFixture::SetUp();
        clock.set(QDateTime(QDate(2026, 12, 14), QTime(9, 0)));
        a = std::make_unique<PgServerStore>(url, clock);
        b = std::make_unique<PgServerStore>(url, clock);
        b->setWake([this] { ++wakes; });
        a->load(ServerSettings());
        b->load(ServerSettings());
        ASSERT_TRUE(waitFor([&] { return a->listening() && b->listening(); }));
    }
    // A post on A of グループＡ dated `dateTime`.
    void post(const QString& dateTime, int randam) { a->post(postOf(dateTime, randam)); }
    std::unique_ptr<PgServerStore> a, b;
    int wakes = 0;
};

// A cursor where the database stands is answered from what the server knows (held where
// every such call stands); a post on another server, a record coming due and an old cursor
// of a record not due yet are all still given.
TEST_F(PgServerStoreTest, ACursorWhereTheDatabaseStandsIsHeldAndMissesNothing) {

    post(QStringLiteral("2026/12/14 09:00:00"), 1);
    const WaitSelection first = b->select(waitFrom(std::nullopt));
    ASSERT_EQ(first.records.size(), 1);
    const WaitSelection atPlace = b->select(waitFrom(first.next));
    EXPECT_TRUE(atPlace.records.isEmpty());
    ASSERT_TRUE(atPlace.held.has_value()) << "a call at the database's place stands apart";
    EXPECT_EQ(atPlace.held->seq, first.next.seq);

    // Posted on the other server dated ten seconds ahead: not due yet.
    const int heard = wakes;
    post(QStringLiteral("2026/12/14 09:00:10"), 2);
    ASSERT_TRUE(waitFor([&] { return wakes > heard; })) << "no wake-up from the other server";
    const WaitSelection early = b->select(waitFrom(first.next));
    EXPECT_TRUE(early.records.isEmpty());
    EXPECT_FALSE(early.held.has_value()) << "a record not due yet: no place to share";

    // Due now: the cursor of the early answer stands past its arrival, before its time.
    clock.advanceSecs(11);
    const WaitSelection due = b->select(waitFrom(early.next));
    ASSERT_EQ(due.records.size(), 1) << "a record that came due was passed over";
    EXPECT_TRUE(due.records.front().contains(QStringLiteral("2026/12/14 09:00:10")));

    const int wakesBefore = wakes;
    EXPECT_TRUE(b->select(waitFrom(due.next)).records.isEmpty());
    post(QStringLiteral("2026/12/14 09:00:11"), 3);
    ASSERT_TRUE(waitFor([&] { return wakes > wakesBefore; }));
    EXPECT_EQ(b->select(waitFrom(due.next)).records.size(), 1)
        << "a post on the other server was passed over";
}

// The PCs one answer reached come back at one place (after a post, or all at once onto the
// server left after a failover): they share one selection until the next post.
TEST_F(PgServerStoreTest, CallsAtOnePlaceShareOneSelectionUntilThePostAfterIt) {
    int heard = wakes;
    post(QStringLiteral("2026/12/14 09:00:00"), 1);
    ASSERT_TRUE(waitFor([&] { return wakes > heard; }));
    const WaitSelection first = b->select(waitFrom(std::nullopt));
    ASSERT_EQ(first.records.size(), 1);

    heard = wakes;
    clock.advanceSecs(1);
    post(QStringLiteral("2026/12/14 09:00:01"), 2);
    ASSERT_TRUE(waitFor([&] { return wakes > heard; }));
    const quint64 readsBefore = b->selectionReads();
    for (int pc = 0; pc < 20; ++pc) {
        const WaitSelection behind = b->select(waitFrom(first.next));
        ASSERT_EQ(behind.records.size(), 1) << "PC " << pc;
        EXPECT_TRUE(behind.records.front().contains(QStringLiteral("09:00:01"))) << "PC " << pc;
        clock.advanceMSecs(1);
    }
    EXPECT_EQ(b->selectionReads() - readsBefore, 1u);

    heard = wakes;
    post(QStringLiteral("2026/12/14 09:00:01"), 3);
    ASSERT_TRUE(waitFor([&] { return wakes > heard; }));
    EXPECT_EQ(b->select(waitFrom(first.next)).records.size(), 2)
        << "rows shared from before a post";
}

// A PC that moves from A to B with A's cursor, before B has heard of A's last post, is held
// where it stands: once B hears of the post it is not given it a second time.
TEST_F(PgServerStoreTest, ACursorAheadOfWhatTheServerHeardIsNotGivenItsRecordsAgain) {
    const int heard = wakes;
    post(QStringLiteral("2026/12/14 09:00:00"), 1);
    ASSERT_TRUE(waitFor([&] { return wakes > heard; }));
    // B knows the first post.
    const WaitSelection onB = b->select(waitFrom(std::nullopt));
    ASSERT_EQ(onB.records.size(), 1);
    EXPECT_TRUE(b->select(waitFrom(onB.next)).records.isEmpty());

    // A's second post, given by A; B has not read its notification yet (no event loop).
    clock.advanceSecs(1);
    post(QStringLiteral("2026/12/14 09:00:01"), 2);
    const WaitSelection onA = a->select(waitFrom(onB.next));
    ASSERT_EQ(onA.records.size(), 1);
    const WaitSelection moved = b->select(waitFrom(onA.next));
    EXPECT_TRUE(moved.records.isEmpty());
    // Held where the registry holds it, then looked at again when B hears of the post.
    const WaitCursor heldAt = moved.held.value_or(moved.next);
    const int wakesBefore = wakes;
    ASSERT_TRUE(waitFor([&] { return wakes > wakesBefore; }));
    EXPECT_TRUE(b->select(waitFrom(heldAt)).records.isEmpty())
        << "the record A gave was given again on B";
}

// PCs of the roster: one given the record, one of its group that was not, one of another.
const PcIdentity given{QStringLiteral("00-11-22-33-44-01"), QStringLiteral("PC01"),
                       QStringLiteral("10.0.0.1"), QStringLiteral("taro"),
                       QStringLiteral("グループＡ")};
const PcIdentity notGiven{QStringLiteral("00-11-22-33-44-02"), QStringLiteral("PC02"),
                          QStringLiteral("10.0.0.2"), QStringLiteral("hanako"),
                          QStringLiteral("グループＡ")};
const PcIdentity elsewhere{QStringLiteral("00-11-22-33-44-03"), QStringLiteral("PC03"),
                           QStringLiteral("10.0.0.3"), QStringLiteral("jiro"),
                           QStringLiteral("グループＢ")};

// A record the retention run moved to the backup keeps its counts and delivery list, on
// every server, and takes acknowledgements, as a record of the backup file does; once the
// run drops it from the backup it has none.
TEST_F(PgServerStoreTest, ARecordInTheBackupKeepsItsCountsAndListUntilItLeaves) {
    const DateTimeValue time = datetime::parse(QStringLiteral("2026/12/14 09:00:00"));
    post(QStringLiteral("2026/12/14 09:00:00"), 1);
    ASSERT_EQ(b->poll(given, 0, {}).records.size(), 1);
    for (const PcIdentity& pc : {notGiven, elsewhere})
        ASSERT_TRUE(b->poll(pc, clock.nowValue() + 1, {}).records.isEmpty());
    b->flushContacts(); // the PCs' contacts, written behind their calls on B
    ASSERT_TRUE(a->acknowledge(time, 1, given));
    const QList<DeliveryEntry> list = a->audience(time, 1);
    ASSERT_EQ(deliveryCounts(list), (DeliveryCounts{2, 1, 1}));
    const std::vector<std::optional<MessageKey>> key = {MessageKey{time, 1}};
    ASSERT_EQ(a->counts(key), (std::vector<std::optional<DeliveryCounts>>{deliveryCounts(list)}));

    ServerSettings s;
    s.sc_dataPreservationDays = 1;
    s.sc_backupPreservationDays = 2;
    clock.advanceDays(1);
    clock.advanceSecs(60);
    a->retain(s, clock.nowValue());
    ASSERT_TRUE(a->records(false).isEmpty()) << "not moved to the backup";

    for (ServerStore* server : {a.get(), b.get()}) {
        EXPECT_EQ(server->audience(time, 1), list);
        EXPECT_EQ(server->counts(key).front(), deliveryCounts(list));
        EXPECT_EQ(
            server->counts(QStringList{record(QStringLiteral("2026/12/14 09:00:00"), 1)}).front(),
            deliveryCounts(list));
    }

    // A data record, the backup record, a randam of no record and a line of no record, in
    // one list: each found where it is.
    post(QStringLiteral("2026/12/15 09:01:00"), 2);
    ASSERT_EQ(b->poll(notGiven, time, {}).records.size(), 1);
    const DateTimeValue dataTime = datetime::parse(QStringLiteral("2026/12/15 09:01:00"));
    const struct {
        const char* name;
        std::optional<MessageKey> key;
        std::optional<DeliveryCounts> counts;
    } cases[] = {
        {"in the backup", MessageKey{time, 1}, DeliveryCounts{2, 1, 1}},
        {"in the data", MessageKey{dataTime, 2}, DeliveryCounts{2, 1, 0}},
        {"another randam", MessageKey{time, 2}, std::nullopt},
        {"no key", std::nullopt, std::nullopt},
    };
    std::vector<std::optional<MessageKey>> keys;
    for (const auto& c : cases)
        keys.push_back(c.key);
    const std::vector<std::optional<DeliveryCounts>> counts = b->counts(keys);
    ASSERT_EQ(counts.size(), keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i)
        EXPECT_EQ(counts[i], cases[i].counts) << cases[i].name;

    // Acknowledged in the backup as in the data: once per PC of the audience.
    EXPECT_TRUE(b->acknowledge(time, 1, notGiven));
    EXPECT_TRUE(a->acknowledge(time, 1, notGiven)) << "a repeat counts as the first did";
    EXPECT_FALSE(a->acknowledge(time, 1, elsewhere));
    EXPECT_FALSE(a->acknowledge(time, 3, given));
    EXPECT_EQ(deliveryCounts(b->audience(time, 1)), (DeliveryCounts{2, 1, 2}));

    // Dropped from the backup, its deliveries and acknowledgements go along.
    clock.advanceDays(2);
    a->retain(s, clock.nowValue());
    EXPECT_EQ(b->counts(key).front(), std::nullopt);
    EXPECT_THROW(b->audience(time, 1), Error);
    EXPECT_FALSE(b->acknowledge(time, 1, given));
    // Arrival 1: the first post.
    EXPECT_EQ(pg::PgConnection::open(url)
                  ->exec("SELECT (SELECT count(*) FROM qelm_deliveries WHERE arrival = 1)"
                         " + (SELECT count(*) FROM qelm_acks WHERE randam = 1)")
                  .toInt64(0, 0),
              0);
}

// The backup rows of a database of the schema before the backup kept the randam and group:
// the upgrade reads them from the lines, so their counts and lists are found as new rows'.
TEST_F(PgServerStoreTest, AnUpgradeReadsTheRandamAndGroupOfTheBackupRowsThere) {
    const QString database = cluster->newDatabase();
    // A message text with a quote is written quoted: the fields are read as the files are.
    const QString line = record(QStringLiteral("2026/12/10 08:00:00"), 7,
                                QStringLiteral("\"至急\" 集合"), QStringLiteral("グループＢ"));
    {
        const auto connection = pg::PgConnection::open(database);
        pgschema::upgradeTo(*connection, 4);
        for (const QString& backupLine : {line, QStringLiteral("a line that is no record")}) {
            const PgRecordColumns columns = PgRecordColumns::of(backupLine);
            connection->exec("INSERT INTO qelm_backup (arrival, line, record_time)"
                             " VALUES (nextval('qelm_arrival'), $1, NULLIF($2, '')::float8)",
                             {columns.line, columns.time});
        }
        connection->exec("INSERT INTO qelm_pcs (pc_key, mac_addr, host_name, ip_addr, sender,"
                         " group_name, first_seen, last_seen)"
                         " VALUES ('k', '', 'PC09', '', '', 'グループＢ', 1, 1)");
        connection->exec("INSERT INTO qelm_deliveries VALUES (1, 'k', 1)");
    }
    PgServerStore store(database, clock);
    const DateTimeValue time = datetime::parse(QStringLiteral("2026/12/10 08:00:00"));
    EXPECT_EQ(store.counts(std::vector<std::optional<MessageKey>>{MessageKey{time, 7}}).front(),
              (DeliveryCounts{1, 1, 0}));
    const QList<DeliveryEntry> list = store.audience(time, 7);
    ASSERT_EQ(list.size(), 1);
    EXPECT_EQ(list.front().hostName, QStringLiteral("PC09"));
    const pg::PgResult rows = pg::PgConnection::open(database)->exec(
        "SELECT coalesce(randam::text, 'NULL'), group_name FROM qelm_backup ORDER BY arrival");
    ASSERT_EQ(rows.rows(), 2);
    EXPECT_EQ(rows.text(0, 0) + rows.text(0, 1), QStringLiteral("7グループＢ"));
    EXPECT_EQ(rows.text(1, 0) + rows.text(1, 1), QStringLiteral("NULL"));
}

} // namespace
} // namespace qelm::test
