/*
 * Tests the PostgreSQL message store, each test on a fresh database of its own: creating and
 * upgrading the schema, storing record lines exactly as the CP932 data file would hold them,
 * removal, retried posts, selecting as the file's RecordIndex does, arrival numbers under
 * concurrent writers, retention, and losing and regaining the database. Most tests build
 * PgMessageStore objects on the fixture's url and ManualClock, so the reconnect backoff moves only
 * when a test calls advanceSecs. linesOf reduces stored records to their lines for comparison.
 * scalar reads one integer straight from the database to check tables behind the store's back.
 */
#include "common/RecordCodec.h"
#include "platform/text/TextFile.h"
#include "server/core/RecordIndex.h"
#include "server/pgstore/PgMessageStore.h"
#include "server/pgstore/PgSchema.h"
#include "tests/pgstore/PgStoreFixture.h"
#include "tests/support/Loopback.h"

#include <QSet>
#include <algorithm>
#include <latch>
#include <thread>

namespace qelm {
namespace {

using test::PgStoreFixture;
using test::record;

// Drops the arrival numbers so results compare with plain line lists, such as the ones RecordIndex
// returns.
QStringList linesOf(const std::vector<StoredRecord>& records) {
    QStringList lines;
    for (const StoredRecord& r : records)
        lines.append(r.line);
    return lines;
}

// Opens a connection of its own, so the count is read outside any store, and takes row 0, column 0
// of the result as a 64-bit integer.
qint64 scalar(const QString& url, const char* sql) {
    return pg::PgConnection::open(url)->exec(sql).toInt64(0, 0);
}

using PgMessageStoreTest = PgStoreFixture;

// Two stores on one empty database make their first call, identity(), at the same moment, so both
// race to create the schema. The test expects the same identity from both and from a later store,
// one qelm_identity row, and one qelm_schema row per migration.
TEST_F(PgMessageStoreTest, TwoServersStartingTogetherCreateTheSchemaOnce) {
    PgMessageStore a(url, clock);
    PgMessageStore b(url, clock);
    // Each thread waits at the latch until the other arrives, which makes the two identity calls
    // as close together as threads allow.
    std::latch start(2);
    QString identities[2];
    std::thread other([&] {
        start.arrive_and_wait();
        identities[1] = b.identity();
    });
    start.arrive_and_wait();
    identities[0] = a.identity();
    other.join();

    EXPECT_FALSE(identities[0].isEmpty());
    EXPECT_EQ(identities[0], identities[1]);
    EXPECT_EQ(scalar(url, "SELECT count(*) FROM qelm_schema"),
              qint64(pgschema::migrations().size()));
    EXPECT_EQ(scalar(url, "SELECT count(*) FROM qelm_identity"), 1);
    // A later server finds it as it is.
    EXPECT_EQ(PgMessageStore(url, clock).identity(), identities[0]);
}

// A schema version row that the test treats as newer is added by hand. A store opened afterwards
// must throw StoreUnavailable on its first write, with a message containing "newer", and must
// leave qelm_messages empty.
TEST_F(PgMessageStoreTest, ADatabaseOfANewerServerIsRefusedNotChanged) {
    // A temporary store whose identity() call creates the current schema before the extra version
    // row is inserted.
    PgMessageStore(url, clock).identity();
    pg::PgConnection::open(url)->exec("INSERT INTO qelm_schema (version) VALUES (1000)");
    PgMessageStore older(url, clock);
    try {
        older.append(record(QStringLiteral("2025/12/08 12:00:00"), 1));
        // Reached only if append did not throw.
        FAIL() << "a store on a newer schema wrote";
    } catch (const StoreUnavailable& e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("newer"))) << e.what();
    }
    EXPECT_EQ(scalar(url, "SELECT count(*) FROM qelm_messages"), 0);
}

// Appends texts that stress CP932: characters with several Unicode forms, characters CP932 lacks,
// quotes, tabs, backslashes, a newline and an empty text. Each stored line need not match the
// given one character for character. It must encode to the same CP932 bytes and must equal the
// given line after a CP932 round trip, as a data file would give it back.
TEST_F(PgMessageStoreTest, RecordLinesComeBackAsTheDataFileWouldHoldThem) {
    PgMessageStore store(url, clock);
    const QString texts[] = {
        QStringLiteral("本日１５時より避難訓練を行います"),
        QStringLiteral("波ダッシュ～と全角チルダ～、①②、髙"),
        QStringLiteral("CP932 にない字 😀 と ẞ"),
        QStringLiteral("引用符 \"a\" とタブ\tと\\"),
        QStringLiteral("一行目\n二行目"), // folded by the record line
        QString(),
    };
    // The cursor starts at the last arrival, so each step reads back only the record it has just
    // appended.
    qint64 last = store.lastArrival();
    for (const QString& text : texts) {
        const QString line = record(QStringLiteral("2025/12/08 12:00:00"), 7, text);
        const qint64 arrival = store.append(line);
        const std::vector<StoredRecord> after = store.recordsAfter(last);
        ASSERT_EQ(after.size(), 1u) << text.toStdString();
        EXPECT_EQ(after[0].arrival, arrival);
        EXPECT_EQ(text::encodeCp932(after[0].line), text::encodeCp932(line)) << text.toStdString();
        EXPECT_EQ(after[0].line, text::decodeCp932(text::encodeCp932(line))) << text.toStdString();
        last = arrival;
    }
}

// Two records share a time and randam 5, and each remove call deletes one of them, the one
// appended first. Records whose randam or time differs stay. A third remove finds nothing and
// returns false. time + 1 (a day later) with randam 6 matches no record either.
TEST_F(PgMessageStoreTest, RemovesTheFirstRecordOfATimeAndRandamOnly) {
    PgMessageStore store(url, clock);
    const QString at = QStringLiteral("2025/12/08 12:00:00");
    const DateTimeValue time = datetime::parse(at);
    const QString first = record(at, 5, QStringLiteral("一"));
    const QString second = record(at, 5, QStringLiteral("二"));
    const QString otherRandam = record(at, 6, QStringLiteral("三"));
    const QString otherTime =
        record(QStringLiteral("2025/12/08 12:00:01"), 5, QStringLiteral("四"));
    for (const QString& line : {first, second, otherRandam, otherTime})
        store.append(line);

    EXPECT_TRUE(store.remove(time, 5));
    // Only the first copy (text 一) is gone, and the rest keep arrival order.
    EXPECT_EQ(linesOf(store.recordsAfter(0)), (QStringList{second, otherRandam, otherTime}));
    EXPECT_TRUE(store.remove(time, 5));
    EXPECT_FALSE(store.remove(time, 5));
    EXPECT_FALSE(store.remove(time + 1, 6));
    EXPECT_EQ(linesOf(store.recordsAfter(0)), (QStringList{otherRandam, otherTime}));
}

// A post retried after its answer was lost is stored once, with the number it got first.
TEST_F(PgMessageStoreTest, APostRetriedIsStoredOnce) {
    const QString at = QStringLiteral("2025/12/08 12:00:00");
    const QString line = record(at, 5, QStringLiteral("避難訓練"));
    struct Case {
        const char* name;
        QString again;
        bool same;
    } const cases[] = {
        {"the same line", line, true},
        {"another text, same time and randam", record(at, 5, QStringLiteral("訓練")), false},
        {"another randam", record(at, 6, QStringLiteral("避難訓練")), false},
        {"another time",
         record(QStringLiteral("2025/12/08 12:00:01"), 5, QStringLiteral("避難訓練")), false},
    };
    // Each case gets a new database, so records from earlier cases do not count. Only a line
    // identical to the first is a retry. The same time and randam with other text, or another
    // randam or time, makes a new record with a new number.
    for (const Case& c : cases) {
        const QString database = cluster->newDatabase();
        PgMessageStore store(database, clock);
        const qint64 first = store.append(line);
        const qint64 again = store.append(c.again);
        EXPECT_EQ(again == first, c.same) << c.name;
        EXPECT_EQ(store.recordsAfter(0).size(), c.same ? 1u : 2u) << c.name;
        // For a retry, lastArrival stays at the first number, so the second append added no
        // arrival.
        EXPECT_EQ(store.lastArrival(), c.same ? first : again) << c.name;
    }
}

// A record five days older than now is moved to the backup by retention, whose data cut-off lies
// three days back. Appending the same line again returns its first arrival number and does not
// bring it back into the data.
TEST_F(PgMessageStoreTest, APostRetriedAfterItMovedToTheBackupIsNotStoredAgain) {
    PgMessageStore store(url, clock);
    const DateTimeValue now = datetime::parse(QStringLiteral("2025/12/08 12:00:00"));
    const QString old = record(datetime::format(now - 5), 1);
    const qint64 first = store.append(old);
    ASSERT_EQ(store
                  .runRetention({.now = now,
                                 .dataCutOff = now - 3,
                                 .backupCutOff = now - 400,
                                 .skipIfRunSince = now})
                  .moved,
              1);
    EXPECT_EQ(store.append(old), first);
    EXPECT_TRUE(store.recordsAfter(0).empty());
    EXPECT_EQ(linesOf(store.backupRecords()), QStringList{old});
}

// A database that holds copies of a post from before posts were stored once keeps the first
// copy when it is upgraded; lines that are not records keep their repeats.
TEST_F(PgMessageStoreTest, AnUpgradeKeepsTheFirstCopyOfAPostStoredTwice) {
    {
        // Builds a database at schema version 1 directly, with a record stored twice and the
        // non-record line "mended" stored twice. Opening the store afterwards upgrades it.
        const auto connection = pg::PgConnection::open(url);
        pgschema::upgradeTo(*connection, 1);
        const QString line = record(QStringLiteral("2025/12/08 12:00:00"), 5);
        // 'mended' in LIKE has no wildcards, so it matches only that exact text: the record rows
        // get record_time 1.0 and the "mended" rows get NULL.
        for (const QString& text : {line, QStringLiteral("mended"), line, QStringLiteral("mended")})
            connection->exec("INSERT INTO qelm_messages (line, record_time) VALUES"
                             " ($1, CASE WHEN $1 LIKE 'mended' THEN NULL ELSE 1.0 END)",
                             {text.toUtf8()});
    }
    // Three rows are left: the first copy of the record, which kept arrival 1, and both "mended"
    // lines.
    PgMessageStore store(url, clock);
    const std::vector<StoredRecord> kept = store.recordsAfter(0);
    ASSERT_EQ(kept.size(), 3u);
    EXPECT_EQ(kept[0].arrival, 1);
    EXPECT_EQ(linesOf(kept).count(QStringLiteral("mended")), 2);
}

// Each refused line throws ConversionError: two records joined by CRLF, a record with a trailing
// newline, text that is no record, and a record whose date-time is invalid. Nothing is stored, so
// the store stays empty and lastArrival stays 0.
TEST_F(PgMessageStoreTest, RefusesLinesThatAreNotOneRecord) {
    PgMessageStore store(url, clock);
    const QString good = record(QStringLiteral("2025/12/08 12:00:00"), 1);
    const QString refused[] = {
        good + QStringLiteral("\r\n") + good, // would be two records in a file
        good + u'\n', QStringLiteral("not a record"),
        record(QStringLiteral("2025/13/40 12:00:00"), 1), // no valid date-time
    };
    for (const QString& line : refused)
        EXPECT_THROW(store.append(line), ConversionError) << line.toStdString();
    EXPECT_TRUE(store.recordsAfter(0).empty());
    EXPECT_EQ(store.lastArrival(), 0);
}

// The database selects by time, arrival and group what the data file's index selects from
// the same lines.
TEST_F(PgMessageStoreTest, SelectsByTimeArrivalAndGroupAsTheDataFileDoes) {
    const DateTimeValue t0 = datetime::parse(QStringLiteral("2025/12/08 12:00:00"));
    // Times here count in days (see now - daysAgo further down), so one hour is 1/24.
    const double hour = 1.0 / 24;
    const QString a = QStringLiteral("グループＡ"), b = QStringLiteral("グループＢ");
    const struct {
        double hours;
        QString group;
    } posts[] = {{-2, a}, {-1, QString()}, {0, kAllGroups}, {1, b}, {2, a}, {-3, b}};
    PgMessageStore store(url, clock);
    QStringList lines;
    // arrivalOf[k] is the store's number for the k-th line of the file. It maps the index's ranks
    // (seqAfter) onto the store's arrival cursors, and index 0 stands for nothing read yet.
    std::vector<qint64> arrivalOf = {0}; // by the rank of the record in the file; 0 for none
    for (const auto& post : posts) {
        // randam is the line's position in the list, so no two records share a time and randam and
        // none is taken as a retry.
        lines.append(record(datetime::format(t0 + post.hours * hour), int(lines.size()),
                            QStringLiteral("連絡"), post.group));
        arrivalOf.push_back(store.append(lines.back()));
    }
    RecordIndex index;
    // The index sees the lines as the data file holds them: each ends with CRLF and all are
    // encoded in CP932.
    index.assign(text::encodeCp932(lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n")));

    // Windows in hours from t0: one in the past, one covering every post, an empty one at a single
    // instant, and one falling between two posts.
    const struct { double since, now; } spans[] = {{-2, 0}, {-5, 5}, {1, 1}, {0.5, 0.9}};
    const struct {
        int seqAfter;
        double timeAfter, now;
    } waits[] = {{0, 0, 0}, {3, 0, 1}, {6, 0, 2}, {2, -1, 2}, {6, 2, 5}};
    for (const QString& group : {a, b, QString(), kAllGroups}) {
        for (const auto& span : spans) {
            EXPECT_EQ(linesOf(store.select(t0 + span.since * hour, t0 + span.now * hour, group)),
                      index.select(t0 + span.since * hour, t0 + span.now * hour, group))
                << group.toStdString() << " from " << span.since << " h to " << span.now << " h";
            // A waiting call's rows: the same, with the highest number stored.
            const PgMessageStore::WaitRows rows = store.waitRows(
                std::nullopt, 0, t0 + span.since * hour, t0 + span.now * hour, group);
            // With no arrival cursor, waitRows gives what select gives, and last is the highest
            // arrival stored (the sixth append), whatever the group or window.
            EXPECT_EQ(linesOf(rows.records),
                      linesOf(store.select(t0 + span.since * hour, t0 + span.now * hour, group)));
            EXPECT_EQ(rows.last, arrivalOf.back());
        }
        for (const auto& wait : waits) {
            EXPECT_EQ(
                linesOf(store.arrivals(arrivalOf[size_t(wait.seqAfter)], t0 + wait.timeAfter * hour,
                                       t0 + wait.now * hour, group)),
                index.selectArrived(quint64(wait.seqAfter), t0 + wait.timeAfter * hour,
                                    t0 + wait.now * hour, group))
                << group.toStdString() << " after " << wait.seqAfter << ", " << wait.timeAfter
                << " h, now " << wait.now << " h";
            // With a cursor, waitRows matches arrivals, and it still reports the highest arrival
            // stored rather than the highest one returned.
            const PgMessageStore::WaitRows rows =
                store.waitRows(arrivalOf[size_t(wait.seqAfter)], t0 + wait.timeAfter * hour, 0,
                               t0 + wait.now * hour, group);
            EXPECT_EQ(
                linesOf(rows.records),
                linesOf(store.arrivals(arrivalOf[size_t(wait.seqAfter)], t0 + wait.timeAfter * hour,
                                       t0 + wait.now * hour, group)));
            EXPECT_EQ(rows.last, arrivalOf.back());
        }
    }
    // From each instant, nextDue must equal the index's first record time after it, and both must
    // be empty after the last post.
    for (const double now : {-5.0, 0.0, 1.5, 2.0}) {
        const std::optional<DateTimeValue> due = store.nextDue(t0 + now * hour);
        const std::optional<DateTimeValue> expected = index.firstAfter(t0 + now * hour);
        EXPECT_EQ(due, expected) << now << " h";
    }
}

// Two servers post at once while a third reads after what it has read: the numbers are
// unique and increase, and reading after the last number seen never skips a record that
// commits later with a smaller number.
TEST_F(PgMessageStoreTest, ArrivalNumbersIncreaseAcrossServersAndReadersMissNothing) {
    // Two writer threads each append kEach records while this thread polls recordsAfter(cursor),
    // moving cursor to the last arrival it saw. A record that commits late might hold a smaller
    // number than ones already visible. The test demands that none is skipped: seen must rise
    // strictly and must equal every number given, sorted.
    constexpr int kEach = 60;
    PgMessageStore writers[] = {PgMessageStore(url, clock), PgMessageStore(url, clock)};
    PgMessageStore reader(url, clock);
    // The reader makes its first call, which sets up the schema, before the writers start.
    reader.identity();
    std::vector<qint64> given[2];
    // Three parties: both writers and the reader start together.
    std::latch start(3);
    std::vector<std::thread> threads;
    for (int w = 0; w < 2; ++w) {
        threads.emplace_back([&, w] {
            start.arrive_and_wait();
            // Using w * 1000 + i as randam keeps every record distinct across both writers, so
            // none is treated as a retry.
            for (int i = 0; i < kEach; ++i)
                given[w].push_back(
                    writers[w].append(record(QStringLiteral("2025/12/08 12:00:00"), w * 1000 + i)));
        });
    }
    start.arrive_and_wait();
    std::vector<qint64> seen;
    qint64 cursor = 0;
    // Stops once every record is seen, or once both writers are done and nothing follows the
    // cursor. In the second case a missed record leaves seen too short instead of making the loop
    // spin.
    while (seen.size() < 2 * kEach) {
        for (const StoredRecord& r : reader.recordsAfter(cursor)) {
            seen.push_back(r.arrival);
            cursor = r.arrival;
        }
        const bool writersDone = given[0].size() == kEach && given[1].size() == kEach;
        if (writersDone && reader.recordsAfter(cursor).empty())
            break;
    }
    for (std::thread& t : threads)
        t.join();

    for (const auto& numbers : given)
        EXPECT_TRUE(std::is_sorted(numbers.begin(), numbers.end()));
    // adjacent_find with greater_equal finds any pair that is not strictly increasing, so repeats
    // fail as well as disorder.
    EXPECT_TRUE(std::adjacent_find(seen.begin(), seen.end(), std::greater_equal<>()) == seen.end())
        << "a reader saw numbers out of order";
    std::vector<qint64> all = given[0];
    all.insert(all.end(), given[1].begin(), given[1].end());
    std::sort(all.begin(), all.end());
    EXPECT_EQ(seen, all) << "the reader missed a record or saw one twice";
    EXPECT_EQ(reader.lastArrival(), all.back());
}

// Four records, 400, 40, 1 and -2 days old, plus an unreadable line with a NULL time inserted
// directly. With a 30-day data cut-off, the 400- and 40-day records leave the data and both go to
// the backup. The two servers' runs together must report exactly one Ran and two records moved.
TEST_F(PgMessageStoreTest, RetentionRunsOnceWhenTwoServersTryTogether) {
    const DateTimeValue now = datetime::parse(QStringLiteral("2025/12/08 12:00:00"));
    auto at = [now](double daysAgo) {
        return datetime::format(now - daysAgo);
    };
    PgMessageStore a(url, clock);
    PgMessageStore b(url, clock);
    const QString ancient = record(at(400), 1), old = record(at(40), 2), recent = record(at(1), 3),
                  future = record(at(-2), 4);
    // Appended out of time order; the data and the backup both list records in arrival order.
    for (const QString& line : {recent, ancient, future, old})
        a.append(line);
    // A line whose date-time cannot be read (brought in from a file mended by hand) stays.
    pg::PgConnection::open(url)->exec(
        "INSERT INTO qelm_messages (line, record_time) VALUES ('■\t\"unreadable\"', NULL)");

    const RetentionRun run{
        .now = now, .dataCutOff = now - 30, .backupCutOff = now - 365, .skipIfRunSince = now - 0.5};
    std::latch start(2);
    RetentionResult results[2];
    std::thread other([&] {
        start.arrive_and_wait();
        results[1] = b.runRetention(run);
    });
    start.arrive_and_wait();
    results[0] = a.runRetention(run);
    other.join();

    using Outcome = RetentionResult::Outcome;
    const int ran =
        int(results[0].outcome == Outcome::Ran) + int(results[1].outcome == Outcome::Ran);
    EXPECT_EQ(ran, 1);
    // ancient goes to the backup even though it is past the backup cut-off, and is dropped only by
    // the next run.
    EXPECT_EQ(results[0].moved + results[1].moved, 2);
    QStringList data = linesOf(a.recordsAfter(0));
    EXPECT_EQ(data, (QStringList{recent, future, QStringLiteral("■\t\"unreadable\"")}));
    EXPECT_EQ(linesOf(a.backupRecords()), (QStringList{ancient, old}));

    // The next interval: the record that went to the backup already expired goes now.
    const RetentionRun next{.now = now + 1,
                            .dataCutOff = now + 1 - 30,
                            .backupCutOff = now + 1 - 365,
                            .skipIfRunSince = now + 0.5};
    // One day on, ancient is dropped from the backup; old, now 41 days old, stays there; and
    // nothing else has crossed the data cut-off.
    const RetentionResult later = b.runRetention(next);
    EXPECT_EQ(later.outcome, Outcome::Ran);
    EXPECT_EQ(later.dropped, 1);
    EXPECT_EQ(later.moved, 0);
    EXPECT_EQ(linesOf(a.backupRecords()), (QStringList{old}));
    // b has just run at now + 1, which is after next.skipIfRunSince, so a's run reports Recent.
    EXPECT_EQ(a.runRetention(next).outcome, Outcome::Recent);
}

// Another connection holds the retention advisory lock inside an open transaction. A run meanwhile
// reports Busy and leaves the record in place. After that transaction ends, the same run moves the
// record out of the data.
TEST_F(PgMessageStoreTest, RetentionIsSkippedWhileAnotherServerHoldsItsLock) {
    const DateTimeValue now = datetime::parse(QStringLiteral("2025/12/08 12:00:00"));
    PgMessageStore store(url, clock);
    store.append(record(QStringLiteral("2025/01/01 00:00:00"), 1));
    const std::unique_ptr<pg::PgConnection> other = pg::PgConnection::open(url);
    {
        // pg_advisory_xact_lock is held until this transaction ends at the close of the block, and
        // the run that follows relies on that.
        pg::PgTransaction holding(*other);
        other->exec("SELECT pg_advisory_xact_lock($1::bigint)",
                    {QByteArray::number(pgschema::kRetentionLock)});
        const RetentionResult busy = store.runRetention(
            {.now = now, .dataCutOff = now - 30, .backupCutOff = now - 365, .skipIfRunSince = now});
        EXPECT_EQ(busy.outcome, RetentionResult::Outcome::Busy);
        EXPECT_EQ(store.recordsAfter(0).size(), 1u);
    }
    EXPECT_EQ(store
                  .runRetention({.now = now,
                                 .dataCutOff = now - 30,
                                 .backupCutOff = now - 365,
                                 .skipIfRunSince = now})
                  .outcome,
              RetentionResult::Outcome::Ran);
    EXPECT_TRUE(store.recordsAfter(0).empty());
}

// libpq picks the server: of several hosts the first that takes writes; a server that has
// become read-only (a standby after a failover) counts as lost, so the next call connects
// anew and finds the new primary.
TEST_F(PgMessageStoreTest, FollowsTheWritableServerOfAMultiHostUrl) {
    // Takes a loopback port and closes its listener, so the first host in the url refuses
    // connections and libpq must try the cluster's port next.
    quint16 closed = 0;
    ::close(test::listenOnLoopback(closed, 1));
    QString multiHost = url;
    // Replaces the single host:port with the closed port followed by the real one.
    multiHost.replace(QStringLiteral("127.0.0.1:%1").arg(cluster->port()),
                      QStringLiteral("127.0.0.1:%1,127.0.0.1:%2").arg(closed).arg(cluster->port()));
    // With target_session_attrs=read-write, libpq accepts only a host that takes writes.
    multiHost += QStringLiteral("?target_session_attrs=read-write");
    PgMessageStore store(multiHost, clock);
    const QString line = record(QStringLiteral("2025/12/08 12:00:00"), 1);
    store.append(line);
    EXPECT_EQ(linesOf(store.recordsAfter(0)), QStringList{line});

    // The database turns read-only (as an old primary that became a standby): connections
    // to it are lost and refused until it takes writes again.
    auto setReadOnly = [this](bool on) {
        // Changes the test database's default from the postgres maintenance database. url.section
        // takes the database name after the last slash. The setting applies to sessions opened
        // later.
        pg::PgConnection::open(cluster->url(QStringLiteral("postgres")))
            ->exec(QStringLiteral("ALTER DATABASE %1 SET default_transaction_read_only = %2")
                       .arg(url.section(u'/', -1), on ? u"on" : u"off")
                       .toUtf8()
                       .constData());
    };
    setReadOnly(true);
    // Ends every other session on the database, the store's included, so its next call must
    // reconnect and finds only a read-only server.
    pg::PgConnection::open(url)->exec(
        "SELECT pg_terminate_backend(pid) FROM pg_stat_activity"
        " WHERE datname = current_database() AND pid <> pg_backend_pid()");
    // Both the call that finds its connection lost and the next attempt fail while the server is
    // read-only.
    EXPECT_THROW(store.append(line), StoreUnavailable);
    EXPECT_THROW(store.append(line), StoreUnavailable);
    setReadOnly(false);
    // Moves the manual clock past the reconnect backoff so the next call may connect again.
    clock.advanceSecs(2);
    const QString next = record(QStringLiteral("2025/12/08 12:00:00"), 2);
    store.append(next);
    EXPECT_EQ(linesOf(store.recordsAfter(0)), (QStringList{line, next}));
}

// While one call connects (slowly, here held in the middle by the test), the others are
// told at once that the store is unavailable instead of waiting in line for it.
TEST_F(PgMessageStoreTest, CallsDoNotWaitForAnotherCallsConnectionAttempt) {
    // The hook given to PgSession runs while the first call is connecting. It signals entered and
    // blocks until release, holding that call in the middle of connecting.
    std::latch entered(1), release(1);
    PgSession session(url, clock, [&](pg::PgConnection&) {
        entered.count_down();
        release.wait();
    });
    auto answer = [](pg::PgConnection& c) {
        return c.exec("SELECT 42").toInt64(0, 0);
    };
    qint64 first = 0;
    std::thread connecting([&] { first = session.run(answer); });
    entered.wait();
    // A second call made while the first is still connecting throws at once instead of waiting,
    // and available() reports false.
    EXPECT_THROW(session.run(answer), StoreUnavailable);
    EXPECT_FALSE(session.available());
    release.count_down();
    connecting.join();
    EXPECT_EQ(first, 42);
    // Once released, the first call finishes with 42, and the next call succeeds as well.
    EXPECT_EQ(session.run(answer), 42);
}

// The database stops: calls answer "unavailable" at once instead of crashing or hanging; once
// it is back, the store connects again when the backoff (by the clock) allows.
TEST_F(PgMessageStoreTest, AStoppedDatabaseMakesCallsUnavailableUntilItIsBack) {
    PgMessageStore store(url, clock);
    const QString before = record(QStringLiteral("2025/12/08 12:00:00"), 1);
    store.append(before);
    const QString identity = store.identity();

    // Stopping the cluster breaks the store's connection.
    ASSERT_TRUE(cluster->stop());
    // The call that finds the connection lost, then the immediate attempt to connect again.
    EXPECT_THROW(store.append(record(QStringLiteral("2025/12/08 12:00:01"), 2)), StoreUnavailable);
    // The reconnect attempt made at once also fails, and available() then reports false.
    EXPECT_THROW(store.recordsAfter(0), StoreUnavailable);
    EXPECT_FALSE(store.available());

    ASSERT_TRUE(cluster->start());
    // Back, but the next attempt is not due by the clock yet.
    EXPECT_THROW(store.lastArrival(), StoreUnavailable);
    clock.advanceSecs(2);
    EXPECT_TRUE(store.available());
    // The same identity as before: the database's contents survived the restart.
    EXPECT_EQ(store.identity(), identity);
    const QString after = record(QStringLiteral("2025/12/08 12:00:02"), 3);
    store.append(after);
    EXPECT_EQ(linesOf(store.recordsAfter(0)), (QStringList{before, after}));
}

} // namespace
} // namespace qelm
