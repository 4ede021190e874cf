#include "server/pgstore/PgServerStore.h"

#include "server/core/ServerSettings.h"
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

} // namespace
} // namespace qelm::test
