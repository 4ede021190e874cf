#include "common/MessageRequest.h"
#include "common/RecordCodec.h"
#include "platform/text/TextFile.h"
#include "server/core/ArrivalOrder.h"
#include "server/core/WaitRegistry.h"
#include "tests/server/ServerFixture.h"

#include <QFile>
#include <functional>
#include <gtest/gtest.h>

using namespace qelm;
using namespace std::chrono_literals;
using test::u;
using Steady = WaitRegistry::SteadyClock;

namespace {

// ---------------------------------------------------------------------------------------
// The cursor's text form.

TEST(WaitCursorTest, TextReadsBackToTheSameCursor) {
    for (const WaitCursor& cursor :
         {WaitCursor{u("k3x9"), 42, 46000.123456789012}, WaitCursor{u("k3x9"), 0, 0},
          WaitCursor{u("r"), 7, -1.5e-7}, WaitCursor{u("r"), 18446744073709551615ULL, 2.5e300}})
        EXPECT_EQ(WaitCursor::parse(cursor.text()), cursor) << cursor.text().toStdString();
}

TEST(WaitCursorTest, TextThatIsNoCursorIsNone) {
    for (const char* text :
         {"", "abc", "run:1", ":1:2", "run:x:2", "run:1:y", "run:1:2:3", "run:-1:2", "run:1:nan",
          "run:1:inf", "run::2", "run:1:", "run:1:2x", "run:1:２", "run:99999999999999999999:2"})
        EXPECT_FALSE(WaitCursor::parse(u(text))) << text;
}

// ---------------------------------------------------------------------------------------
// The registry on its own, with a store of records kept by hand and time driven by the test.

class WaitRegistryTest : public ::testing::Test {
protected:
    struct Answered {
        int calls = 0;
        std::optional<WaitSelection> last;
    };

    // Gives the records whose number is above the cursor's; "" stands for "from the start".
    WaitSelection select(const WaitRequest& r) {
        ++selects;
        if (failing)
            throw IoError(u("the data file cannot be read"));
        const quint64 from = r.cursor ? r.cursor->seq : 0;
        WaitSelection s{{}, WaitCursor{u("run"), quint64(records.size()), 0}};
        for (quint64 i = from; i < quint64(records.size()); ++i)
            s.records << records[qsizetype(i)];
        return s;
    }

    WaitRegistry::Answer answerInto(Answered& a) {
        return [&a](std::optional<WaitSelection> s) {
            ++a.calls;
            a.last = std::move(s);
        };
    }
    WaitRequest fromCursor(quint64 seq) {
        WaitRequest r;
        r.macAddr = u("00-11-22-33-44-55");
        r.cursor = WaitCursor{u("run"), seq, 0};
        return r;
    }

    QStringList records;
    bool failing = false;
    int selects = 0;
    std::optional<std::chrono::milliseconds> untilDue;
    const Steady::time_point t0 = Steady::time_point() + 1000h;
    // Declared before the registry, which answers what still waits when it goes.
    Answered a, b;
    WaitRegistry registry{{[this](const WaitRequest& r) { return select(r); },
                           [this] {
                               return untilDue;
                           }}};
};

TEST_F(WaitRegistryTest, AnswersAtOnceWhenThereAreRecords) {
    records << u("a") << u("b");
    registry.wait(fromCursor(1), 30s, answerInto(a), t0);
    ASSERT_EQ(a.calls, 1);
    EXPECT_EQ(a.last->records, QStringList{u("b")});
    EXPECT_EQ(registry.size(), 0u);
}

TEST_F(WaitRegistryTest, HoldsTheCallUntilARecordArrives) {
    records << u("a");
    registry.wait(fromCursor(1), 30s, answerInto(a), t0);
    EXPECT_EQ(a.calls, 0);
    EXPECT_EQ(registry.process(t0), t0 + 30s) << "nothing to do before the call's end";
    EXPECT_EQ(a.calls, 0);

    records << u("b");
    registry.arrived();
    registry.process(t0 + 1s);
    ASSERT_EQ(a.calls, 1);
    EXPECT_EQ(a.last->records, QStringList{u("b")});
    EXPECT_EQ(a.last->next.seq, 2u);
    EXPECT_EQ(registry.size(), 0u);
}

TEST_F(WaitRegistryTest, CallsAtTheSamePlaceShareOneReadingOfTheStore) {
    // After a record for everyone, every PC waits from the same cursor: one arrival must not
    // read the store once per call.
    // More calls than are answered in one slice.
    records << u("a");
    std::vector<Answered> same(600);
    for (Answered& answered : same)
        registry.wait(fromCursor(1), 30s, answerInto(answered), t0);
    WaitRequest otherGroup = fromCursor(1);
    otherGroup.groupName = u("グループＢ");
    registry.wait(otherGroup, 30s, answerInto(a), t0);
    WaitRequest otherTime = fromCursor(1);
    otherTime.lastDateTime = 46000;
    registry.wait(otherTime, 30s, answerInto(b), t0);
    registry.process(t0);

    records << u("b");
    registry.arrived();
    selects = 0;
    registry.process(t0 + 1s);
    EXPECT_EQ(selects, 3) << "one reading per cursor, group and time";
    for (const Answered& answered : same) {
        ASSERT_EQ(answered.calls, 1);
        EXPECT_EQ(answered.last->records, QStringList{u("b")});
    }
    EXPECT_EQ(a.calls, 1);
    EXPECT_EQ(b.calls, 1);
}

TEST_F(WaitRegistryTest, CallsEnteredWhileAnswersAreGivenWaitForTheNextRecord) {
    // Each PC calls again as soon as it has its answer, while the rest are still answered.
    records << u("a");
    std::vector<Answered> first(600), next(600);
    for (std::size_t i = 0; i < first.size(); ++i) {
        registry.wait(
            fromCursor(1), 30s,
            [&, i](const std::optional<WaitSelection>& s) {
                answerInto(first[i])(s);
                registry.wait(fromCursor(s->next.seq), 30s, answerInto(next[i]), t0 + 1s);
            },
            t0);
    }
    registry.process(t0);
    records << u("b");
    registry.arrived();
    registry.process(t0 + 1s);
    for (std::size_t i = 0; i < first.size(); ++i) {
        ASSERT_EQ(first[i].calls, 1) << i;
        ASSERT_EQ(next[i].calls, 0) << i;
    }
    EXPECT_EQ(registry.size(), next.size());

    records << u("c");
    registry.arrived();
    registry.process(t0 + 2s);
    for (const Answered& answered : next) {
        ASSERT_EQ(answered.calls, 1);
        EXPECT_EQ(answered.last->records, QStringList{u("c")});
    }
    EXPECT_EQ(registry.size(), 0u);
}

TEST_F(WaitRegistryTest, AnswersWithNoRecordsWhenTheTimeIsUp) {
    registry.wait(fromCursor(0), 5s, answerInto(a), t0);
    registry.process(t0 + 4999ms);
    EXPECT_EQ(a.calls, 0);
    EXPECT_EQ(registry.process(t0 + 5s), Steady::time_point::max());
    ASSERT_EQ(a.calls, 1);
    ASSERT_TRUE(a.last);
    EXPECT_TRUE(a.last->records.isEmpty());
}

TEST_F(WaitRegistryTest, OnlyCallsWhoseTimeIsUpAreLookedAtWhenNothingArrived) {
    Answered& early = a;
    Answered& late = b;
    registry.wait(fromCursor(0), 5s, answerInto(early), t0);
    registry.wait(fromCursor(0), 50s, answerInto(late), t0);
    registry.process(t0); // the first step asks when records come due
    selects = 0;
    EXPECT_EQ(registry.process(t0 + 5s), t0 + 50s);
    EXPECT_EQ(selects, 1);
    EXPECT_EQ(early.calls, 1);
    EXPECT_EQ(late.calls, 0);
}

TEST_F(WaitRegistryTest, ARecordThatArrivesWhileACallIsEnteredIsNotMissed) {
    // The store is read for the call, a record arrives (and is reported) before the call is
    // entered: the next step must look at the call again.
    WaitRegistry racing{{[&](const WaitRequest& r) {
                             WaitSelection s = select(r);
                             if (records.isEmpty()) {
                                 records << u("late");
                                 racing.arrived();
                             }
                             return s;
                         },
                         [] {
                             return std::optional<std::chrono::milliseconds>();
                         }}};
    racing.process(t0);
    racing.wait(fromCursor(0), 30s, answerInto(a), t0);
    EXPECT_EQ(a.calls, 0);
    racing.process(t0);
    ASSERT_EQ(a.calls, 1) << "the report came after the call was read: looked at again";
    EXPECT_EQ(a.last->records, QStringList{u("late")});
}

TEST_F(WaitRegistryTest, WakesWhenAFutureRecordComesDue) {
    untilDue = 90s;
    registry.wait(fromCursor(0), 60s, answerInto(a), t0);
    EXPECT_EQ(registry.process(t0), t0 + 60s) << "the call ends before the record is due";

    untilDue = 20s;
    registry.arrived();
    EXPECT_EQ(registry.process(t0 + 1s), t0 + 21s);
    records << u("due");
    untilDue.reset();
    registry.process(t0 + 21s);
    ASSERT_EQ(a.calls, 1);
    EXPECT_EQ(a.last->records, QStringList{u("due")});
}

TEST_F(WaitRegistryTest, AStoreThatCannotBeReadFailsTheCallWhenItsTimeIsUp) {
    registry.wait(fromCursor(0), 5s, answerInto(a), t0);
    failing = true;
    registry.arrived();
    registry.process(t0 + 1s);
    EXPECT_EQ(a.calls, 0) << "tried again later";
    registry.process(t0 + 5s);
    ASSERT_EQ(a.calls, 1);
    EXPECT_FALSE(a.last) << "answered as failed";
}

TEST_F(WaitRegistryTest, TellsWhoIsWaitingAndAnswersEveryoneWhenDestroyed) {
    {
        WaitRegistry local{{[this](const WaitRequest& r) { return select(r); },
                            [] {
                                return std::optional<std::chrono::milliseconds>();
                            }}};
        WaitRequest r = fromCursor(0);
        r.hostName = u("PC01");
        local.wait(r, 30s, answerInto(a), t0);
        r.hostName = u("PC02");
        local.wait(r, 30s, answerInto(b), t0);
        QStringList hosts;
        for (const WaitRequest& w : local.waitingPcs())
            hosts << w.hostName;
        hosts.sort();
        EXPECT_EQ(hosts, (QStringList{u("PC01"), u("PC02")}));
    }
    EXPECT_EQ(a.calls, 1);
    EXPECT_EQ(b.calls, 1);
    EXPECT_TRUE(a.last && a.last->records.isEmpty());
}

TEST_F(WaitRegistryTest, TheServiceThreadAnswersWithoutAnyoneDrivingIt) {
    registry.start();
    std::mutex m;
    std::condition_variable cv;
    std::optional<WaitSelection> got;
    registry.wait(fromCursor(0), 30s, [&](std::optional<WaitSelection> s) {
        const std::lock_guard lock(m);
        got = std::move(s);
        cv.notify_one();
    });
    {
        const std::lock_guard lock(m);
        records << u("pushed");
    }
    registry.arrived();
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, 5s, [&] { return got.has_value(); }));
    EXPECT_EQ(got->records, QStringList{u("pushed")});
}

// ---------------------------------------------------------------------------------------
// Waiting polls on the server core: what is given, by arrival rather than by time.

class WaitMessageTest : public ::testing::Test, protected test::ServerFixture {
protected:
    // The server's start-up backup creates the data file.
    WaitMessageTest() { text::ensureExists(dataFile()); }

    // Enters a wait and drives the registry by hand; returns the answer once there is one.
    std::optional<WaitSelection> waitFor(const QString& group, const QString& cursor,
                                         DateTimeValue since = 0, qint32 seconds = 30) {
        answer.reset();
        answered = false;
        WaitRequest r{since,     group,     u("AA-BB-CC-DD-EE-FF"),   u("10.0.0.9"),
                      u("PC09"), u("花子"), WaitCursor::parse(cursor)};
        entered = Steady::now();
        server.waitMessage(std::move(r), seconds, [this](std::optional<WaitSelection> s) {
            answered = true;
            answer = std::move(s);
        });
        started = Steady::now();
        return answer;
    }
    void post(const QString& dateTime, const QString& group = QString(), qint32 randam = 1) {
        ASSERT_TRUE(server.registMessage(request(dateTime, u("本文"), group, randam)));
    }
    static QStringList randams(const QStringList& records) {
        QStringList out;
        for (const QString& r : records)
            out << csvValue(r, field::Randam);
        return out;
    }
    // Waits once with an empty cursor at the current time: the cursor to go on from.
    QString currentCursor() {
        waitFor(QString(), QString(), clock.nowValue());
        server.waits().process(started + 3600s);
        EXPECT_TRUE(answered && answer);
        return answer ? answer->next.text() : QString();
    }

    bool answered = false;
    std::optional<WaitSelection> answer;
    // Just before and just after the last wait was entered: its end lies between the two
    // plus its time.
    Steady::time_point entered, started;
};

TEST_F(WaitMessageTest, WithoutACursorGivesWhatAPollFromTheTimeGives) {
    post(u("2025/12/08 11:00:00"), QString(), 1);
    post(u("2025/12/08 11:30:00"), u("グループＡ"), 2);
    post(u("2025/12/08 11:40:00"), u("グループＢ"), 3);
    post(u("2025/12/08 13:00:00"), QString(), 4); // in the future
    const auto got =
        waitFor(u("グループＡ"), QString(), *datetime::tryParse(u("2025/12/08 11:10:00")));
    ASSERT_TRUE(got);
    EXPECT_EQ(randams(got->records), QStringList{u("2")});
    EXPECT_EQ(got->next.seq, 4u);
}

TEST_F(WaitMessageTest, ARecordDatedLongAgoReachesAWaitingPcOnce) {
    const QString cursor = currentCursor();
    EXPECT_FALSE(waitFor(QString(), cursor)) << "nothing new: held";
    post(u("2025/12/08 11:50:00"), QString(), 7); // ten minutes behind the server clock
    server.waits().process(started);
    ASSERT_TRUE(answer);
    EXPECT_EQ(randams(answer->records), QStringList{u("7")});

    EXPECT_FALSE(waitFor(QString(), answer->next.text())) << "given once";
    server.waits().process(started + 30s);
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->records.isEmpty());
}

TEST_F(WaitMessageTest, ARecordOfAnotherGroupDoesNotEndTheWait) {
    const QString cursor = currentCursor();
    waitFor(u("グループＡ"), cursor);
    post(u("2025/12/08 12:00:00"), u("グループＢ"), 5);
    server.waits().process(started);
    EXPECT_FALSE(answered);
    post(u("2025/12/08 12:00:00"), u("全グループ"), 6);
    server.waits().process(started);
    ASSERT_TRUE(answer);
    EXPECT_EQ(randams(answer->records), QStringList{u("6")});
}

TEST_F(WaitMessageTest, AFutureRecordIsGivenWhenTheServerClockReachesIt) {
    const QString cursor = currentCursor();
    post(u("2025/12/08 12:00:30"), QString(), 8);
    EXPECT_FALSE(waitFor(QString(), cursor, 0, 60)) << "not due yet";
    EXPECT_EQ(server.waits().process(started), started + 30s) << "wakes when it is due";
    EXPECT_FALSE(answered);
    clock.advanceSecs(30);
    server.waits().process(started + 30s);
    ASSERT_TRUE(answer);
    EXPECT_EQ(randams(answer->records), QStringList{u("8")});
}

// After a start the PCs' calls are held over a second or two, each at its own moment; when
// no record is dated between those moments, what they are given next is the same, and the
// first post after the start answers them all with one selection.
TEST_F(WaitMessageTest, CallsHeldAtDifferentMomentsShareOneSelectionAndMissNothing) {
    const QString cursor = currentCursor();
    post(u("2025/12/08 12:00:15"), QString(), 8); // due between the third and fourth call
    std::vector<std::optional<WaitSelection>> given(4);
    std::vector<bool> answeredAtOnce(4);
    for (std::size_t i = 0; i < given.size(); ++i) {
        WaitRequest r{0,
                      QString(),
                      u("AA-BB-CC-DD-EE-0") + QString::number(i),
                      u("10.0.0.9"),
                      u("PC0") + QString::number(i),
                      u("花子"),
                      WaitCursor::parse(cursor)};
        server.waitMessage(std::move(r), 60,
                           [&given, i](const std::optional<WaitSelection>& s) { given[i] = s; });
        answeredAtOnce[i] = given[i].has_value();
        clock.advanceSecs(6);
    }
    EXPECT_EQ(answeredAtOnce, (std::vector<bool>{false, false, false, true}))
        << "held at 12:00:00, :06 and :12; the fourth, at :18, has the record at once";
    ASSERT_TRUE(given[3]);
    EXPECT_EQ(randams(given[3]->records), QStringList{u("8")});

    post(u("2025/12/08 12:00:20"), QString(), 9);
    server.waits().process(Steady::now());
    for (std::size_t i = 0; i < 3; ++i) {
        ASSERT_TRUE(given[i]) << i;
        EXPECT_EQ(randams(given[i]->records), (QStringList{u("8"), u("9")})) << i;
        EXPECT_EQ(given[i]->serial, given[0]->serial) << i;
    }
}

TEST_F(WaitMessageTest, RecordsKeptByARewriteAreNotGivenAgain) {
    post(u("2025/12/08 11:00:00"), QString(), 1);
    post(u("2025/12/08 11:01:00"), QString(), 2);
    const QString cursor = currentCursor();
    ASSERT_TRUE(server.DeleteMsg(*datetime::tryParse(u("2025/12/08 11:00:00")), 1));
    EXPECT_FALSE(waitFor(QString(), cursor)) << "the record kept by the deletion is not new";

    // A line added by hand in the middle of the file is new, whatever its place and time.
    QStringList lines = text::readLines(dataFile());
    lines.prepend(
        message_request::recordLine(request(u("2025/12/08 10:00:00"), u("手書き"), QString(), 9)));
    text::writeLines(dataFile(), lines, text::Encoding::Cp932);
    server.waits().arrived(); // the service looks at the file when it wakes
    server.waits().process(started);
    ASSERT_TRUE(answer);
    EXPECT_EQ(randams(answer->records), QStringList{u("9")});
}

TEST_F(WaitMessageTest, ACursorOfAnotherRunFallsBackToTheTime) {
    post(u("2025/12/08 11:00:00"), QString(), 1);
    post(u("2025/12/08 11:30:00"), QString(), 2);
    const auto got =
        waitFor(QString(), u("otherrun:1:46000"), *datetime::tryParse(u("2025/12/08 11:15:00")));
    ASSERT_TRUE(got);
    EXPECT_EQ(randams(got->records), QStringList{u("2")});
}

TEST_F(WaitMessageTest, WaitSecondsAreKeptBetweenOneAndSixty) {
    const QString cursor = currentCursor();
    const struct {
        qint32 asked;
        std::chrono::seconds held;
    } cases[] = {{0, 1s}, {-5, 1s}, {1, 1s}, {45, 45s}, {61, 60s}, {100000, 60s}};
    for (const auto& c : cases) {
        waitFor(QString(), cursor, 0, c.asked);
        server.waits().process(entered + c.held - 1ms);
        EXPECT_FALSE(answered) << c.asked;
        server.waits().process(started + c.held);
        EXPECT_TRUE(answered) << c.asked;
    }
}

TEST_F(WaitMessageTest, AWaitingPcIsRegisteredAndKeptByTheSweep) {
    const QString cursor = currentCursor();
    waitFor(QString(), cursor, 0, 60);
    ASSERT_EQ(server.activePcList().size(), 1);
    EXPECT_TRUE(server.activePcList().first().startsWith(u("AA-BB-CC-DD-EE-FF=")));

    clock.advanceSecs(3 * 60);
    server.sweepActivePcList();
    EXPECT_EQ(server.activePcList().size(), 1) << "still waiting: not dropped";

    server.waits().process(Steady::now() + 61s);
    clock.advanceSecs(3 * 60);
    server.sweepActivePcList();
    EXPECT_TRUE(server.activePcList().isEmpty());
    const QStringList log = text::readLines(logFile());
    EXPECT_EQ(log.filter(u("花子 Connection Start")).size(), 1);
    EXPECT_EQ(log.filter(u("花子 Connection End")).size(), 1);
}

} // namespace

// ---------------------------------------------------------------------------------------
// Cursors across server runs: a new store over the same files stands for a restarted server.

class CursorAcrossRunsTest : public ::testing::Test, protected test::ServerFixture {
protected:
    CursorAcrossRunsTest() { text::ensureExists(dataFile()); }

    void post(MessageStore& store, const char* dateTime, qint32 randam) {
        store.append(dataFile(), request(u(dateTime), u("本文"), QString(), randam));
    }
    QStringList given(MessageStore& store, const WaitCursor& cursor, const char* since) {
        const WaitSelection s = store.arrivals(dataFile(), cursor, datetime::parse(u(since)),
                                               clock.nowValue(), QString());
        QStringList out;
        for (const QString& r : s.records)
            out << csvValue(r, field::Randam);
        return out;
    }
    WaitCursor cursorNow(MessageStore& store) {
        return store
            .arrivals(dataFile(), std::nullopt, clock.nowValue(), clock.nowValue(), QString())
            .next;
    }
    QString orderFile() const { return ArrivalOrder::pathFor(dataFile()); }
};

TEST_F(CursorAcrossRunsTest, ACursorOfAnEarlierRunGetsExactlyWhatArrivedAfterIt) {
    const QString handLine =
        message_request::recordLine(request(u("2025/12/08 09:00:00"), u("手書き"), QString(), 9));
    const auto removeRecord = [this](MessageStore& s, const char* time, qint32 randam) {
        ASSERT_TRUE(s.remove(dataFile(), datetime::parse(u(time)), randam));
    };
    struct Case {
        const char* name;
        // Runs on the first store after the cursor was taken, before the restart.
        std::function<void(MessageStore&)> beforeRestart;
        // Runs while no server runs.
        std::function<void()> whileStopped;
        QStringList expected; // randams given to the old cursor after the restart's post (5)
    };
    const Case cases[] = {
        {"a plain restart", [](MessageStore&) {}, [] {}, {u("5")}},
        // Its number is not handed out again.
        {"the newest record deleted before the restart",
         [&](MessageStore& s) { removeRecord(s, "2025/12/08 11:02:00", 2); },
         [] {},
         {u("5")}},
        {"an older record deleted before the restart",
         [&](MessageStore& s) { removeRecord(s, "2025/12/08 11:01:00", 1); },
         [] {},
         {u("5")}},
        {"a line appended by hand while stopped",
         [](MessageStore&) {},
         [&] { text::appendLine(dataFile(), handLine); },
         {u("9"), u("5")}},
        {"a line put first by hand while stopped",
         [](MessageStore&) {},
         [&] {
             QStringList lines = text::readLines(dataFile());
             lines.prepend(handLine);
             text::writeLines(dataFile(), lines);
         },
         {u("9"), u("5")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(dataFile());
        QFile::remove(orderFile());
        text::ensureExists(dataFile());
        WaitCursor cursor;
        {
            MessageStore first(clock);
            post(first, "2025/12/08 11:01:00", 1);
            post(first, "2025/12/08 11:02:00", 2);
            cursor = cursorNow(first);
            c.beforeRestart(first);
        }
        c.whileStopped();
        WaitCursor next;
        {
            MessageStore restarted(clock);
            EXPECT_TRUE(restarted.knows(dataFile(), cursor));
            // Dated ten minutes behind the server clock: found by arrival, not by time.
            post(restarted, "2025/12/08 11:50:00", 5);
            EXPECT_EQ(given(restarted, cursor, "2025/12/08 11:59:00"), c.expected);
            next = cursorNow(restarted);
        }
        MessageStore again(clock);
        EXPECT_EQ(given(again, next, "2025/12/08 00:00:00"), QStringList()) << "given once";
    }
}

TEST_F(CursorAcrossRunsTest, ACursorOfALostOrderFileOrAnotherDataFileGoesByTime) {
    WaitCursor cursor;
    {
        MessageStore first(clock);
        post(first, "2025/12/08 11:01:00", 1);
        cursor = cursorNow(first);
    }
    const WaitCursor otherFile{u("otherfile"), cursor.seq, cursor.time};
    MessageStore(clock).arrivals(dataFile(), std::nullopt, 0, clock.nowValue(), QString());
    EXPECT_TRUE(MessageStore(clock).knows(dataFile(), cursor)) << "epoch kept by reading";
    EXPECT_FALSE(MessageStore(clock).knows(dataFile(), otherFile));

    ASSERT_TRUE(QFile::remove(orderFile())); // the store rebuilt by hand
    MessageStore rebuilt(clock);
    EXPECT_FALSE(rebuilt.knows(dataFile(), cursor));
    post(rebuilt, "2025/12/08 11:30:00", 2);
    EXPECT_EQ(given(rebuilt, cursor, "2025/12/08 11:00:00"), (QStringList{u("1"), u("2")}));
    EXPECT_EQ(given(rebuilt, cursor, "2025/12/08 11:20:00"), QStringList{u("2")});
}
