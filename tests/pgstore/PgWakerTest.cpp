#include "server/pgstore/PgWaker.h"

#include "server/pgstore/PgMessageStore.h"
#include "tests/pgstore/PgStoreFixture.h"

namespace qelm {
namespace {

using PgWakerTest = test::PgStoreFixture;

QString recordAtNoon(int randam) {
    return test::record(QStringLiteral("2025/12/08 12:00:00"), randam);
}

// Another server's post and deletion reach this server's waker through the database.
TEST_F(PgWakerTest, APostOrDeletionOnAnotherServerWakesThisOne) {
    PgMessageStore otherServer(url, clock);
    otherServer.identity(); // the schema exists before anyone listens
    PgWaker waker(url, clock);
    ASSERT_TRUE(waitFor([&] { return waker.listening(); }));
    int wakes = 0;
    QObject::connect(&waker, &PgWaker::woken, [&wakes] { ++wakes; });

    otherServer.append(recordAtNoon(1));
    EXPECT_TRUE(waitFor([&] { return wakes == 1; })) << "no wake-up after a post";
    otherServer.remove(datetime::parse(QStringLiteral("2025/12/08 12:00:00")), 1);
    EXPECT_TRUE(waitFor([&] { return wakes == 2; })) << "no wake-up after a deletion";
    // A deletion that removed nothing tells nobody.
    otherServer.remove(datetime::parse(QStringLiteral("2025/12/08 12:00:00")), 1);
    otherServer.append(recordAtNoon(2));
    EXPECT_TRUE(waitFor([&] { return wakes >= 3; }));
    EXPECT_EQ(wakes, 3);
}

// The database goes away and comes back: the waker listens again when its backoff (by the
// clock) allows, and wakes once on its return, since posts made meanwhile were not told.
TEST_F(PgWakerTest, ListensAgainAfterTheDatabaseIsBackAndWakesOnReturn) {
    PgMessageStore(url, clock).identity();
    PgWaker waker(url, clock);
    ASSERT_TRUE(waitFor([&] { return waker.listening(); }));
    int wakes = 0;
    QObject::connect(&waker, &PgWaker::woken, [&wakes] { ++wakes; });

    ASSERT_TRUE(cluster->stop());
    // Seen lost, and the attempt made at once has failed.
    EXPECT_TRUE(waitFor([&] { return !waker.listening() && !waker.connecting(); }))
        << "the lost connection went unseen";
    ASSERT_TRUE(cluster->start());
    waker.retry();
    EXPECT_FALSE(waker.connecting()) << "tried again before its time";
    clock.advanceSecs(2);
    waker.retry();
    ASSERT_TRUE(waitFor([&] { return waker.listening(); }));
    EXPECT_EQ(wakes, 1);

    PgMessageStore(url, clock).append(recordAtNoon(1));
    EXPECT_TRUE(waitFor([&] { return wakes == 2; })) << "no wake-up after a post";
}

} // namespace
} // namespace qelm
