/*
 * Checks DeliveryState, the client's record of how its requests fare: the delay returned after
 * each failed request, when it pushes and when it polls, which records it has already given out,
 * how far back it asks after an outage, and when a delivery is to be summarised. Each test builds
 * a fresh state and drives it with delivered, requestFailed and waitsNotOffered at times made by
 * at(), then reads the outcome. Records come from record(), so any two differ only in what a test
 * varies.
 */
#include "client/core/DeliveryState.h"

#include "common/RecordCodec.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

using namespace qelm;
using test::u;

namespace {

// A record line with the given time and random number.
QString record(const QString& time, int randam) {
    // Twelve tab-separated fields with the time second and the random number eighth; the rest is
    // fixed, so records differ only by these two or by a later replace of the text field.
    return u("■\t%1\t1\t本文\tグループＡ\t\t3\t%2\tPC01\t00-1A-2B-3C-4D-5E\t10.0.0.5\t山田")
        .arg(time)
        .arg(randam);
}

DateTimeValue at(int secondsAfterNoon) {
    // Seconds from a fixed noon; negative values give earlier times, as the flood test uses.
    return datetime::encode(2025, 12, 8, 12) + datetime::seconds(secondsAfterNoon);
}

TEST(DeliveryState, RetriesAfterFailuresWaitLongerUpToHalfAMinuteAndStartAgainAfterASuccess) {
    DeliveryState state;
    // Calls requestFailed n times on the shared state and collects the delays it returns, in
    // order.
    const auto failures = [&](int n) {
        std::vector<int> delays;
        for (int i = 0; i < n; ++i)
            delays.push_back(state.requestFailed());
        return delays;
    };
    // Never reached: no quick try.
    EXPECT_EQ(failures(8), (std::vector<int>{1000, 2000, 4000, 8000, 16000, 30000, 30000, 30000}));
    // Reached, then cut (its server died): one quick try, then the same backoff, once per
    // outage.
    state.delivered({}, at(0));
    // After a delivery the first failure gives 250, and the doubling then starts again from 1000,
    // so the cap comes one failure later.
    EXPECT_EQ(failures(8), (std::vector<int>{250, 1000, 2000, 4000, 8000, 16000, 30000, 30000}));
    EXPECT_EQ(state.failures(), 8);
    // A second delivery ends the outage, so the next one again starts with the quick try.
    state.delivered({}, at(1));
    EXPECT_EQ(failures(2), (std::vector<int>{250, 1000}));
}

TEST(DeliveryState, PushUntilTheServerHasNoWaitsAndAgainForAnotherServer) {
    DeliveryState state;
    EXPECT_EQ(state.mode(), DeliveryState::Mode::Push);
    // The third argument is the cursor the answer carried; the state keeps it.
    state.delivered({}, at(0), u("run1:7"));
    EXPECT_EQ(state.cursor(), u("run1:7"));
    state.requestFailed();
    EXPECT_EQ(state.cursor(), u("run1:7")) << "a failure keeps the cursor for the catch-up";
    state.waitsNotOffered(at(0));
    EXPECT_EQ(state.mode(), DeliveryState::Mode::Poll);
    // Another server brings back pushing and forgets the cursor.
    state.serverChanged();
    EXPECT_EQ(state.mode(), DeliveryState::Mode::Push);
    EXPECT_EQ(state.cursor(), QString());
}

TEST(DeliveryState, AfterA404PushIsTriedAgainAfterTenMinutesAndAfterEachReconnect) {
    struct Case {
        const char* label;
        int secondsLater;
        bool pushDue;
    };
    // The boundary is exactly 600 seconds: at 599 push is not yet due, at 600 it is.
    for (const Case& c : {Case{"at once", 0, false}, Case{"a second short", 599, false},
                          Case{"ten minutes", 600, true}, Case{"later", 3600, true}}) {
        DeliveryState state;
        state.waitsNotOffered(at(0));
        EXPECT_EQ(state.pushDue(at(c.secondsLater)), c.pushDue) << c.label;
    }

    DeliveryState state;
    state.waitsNotOffered(at(0));
    state.delivered({}, at(15));
    EXPECT_EQ(state.mode(), DeliveryState::Mode::Poll) << "a poll without an outage keeps polling";
    state.requestFailed();
    state.delivered({}, at(45));
    EXPECT_EQ(state.mode(), DeliveryState::Mode::Push) << "the poll that reconnected";

    state.waitsNotOffered(at(60)); // still none: the ten minutes start again
    // The ten minutes now count from 60, so push is due at 660 and not yet at 600.
    EXPECT_FALSE(state.pushDue(at(600)));
    EXPECT_TRUE(state.pushDue(at(660)));
    state.tryPush();
    EXPECT_EQ(state.mode(), DeliveryState::Mode::Push);
    EXPECT_FALSE(state.pushDue(at(3600))) << "pushing: nothing to try";
}

// The memory of what was given goes by the whole record: a time and a random number do not
// make a record.
TEST(DeliveryState, EachDistinctRecordIsGivenOnceWhateverItsTimeAndRandomNumberShare) {
    const QString time = u("2025/12/08 11:59:59");
    QStringList sameKey;
    // Four records with one time and random number 7 that differ only in their text.
    for (const char* text : {"一", "二", "三", "四"})
        sameKey << record(time, 7).replace(u("本文"), u(text));

    DeliveryState state;
    EXPECT_EQ(state.delivered(sameKey, at(0)).fresh, sameKey) << "four records, four alerts";
    // A poll overlap and a catch-up give them again, among a new one.
    const QString next = record(time, 8);
    // The answer repeats all four and adds sameKey[2] once more; only the new record with random
    // number 8 is fresh.
    EXPECT_EQ(state.delivered(sameKey + QStringList{next, sameKey[2]}, at(15)).fresh,
              QStringList{next});
    EXPECT_EQ(state.delivered({sameKey[0], sameKey[0]}, at(30)).fresh, QStringList{})
        << "the same record twice in one answer";
    EXPECT_TRUE(state.wasGiven(sameKey[3]));
    EXPECT_FALSE(state.wasGiven(record(time, 9)));
}

TEST(DeliveryState, TheMemoryReachesAsFarBackAsACatchUpAndNoFurther) {
    const DateTimeValue reach = datetime::seconds(DeliveryState::kCatchUpDays * 24 * 3600);
    struct Case {
        const char* label;
        DateTimeValue recordAge; // how long before the second delivery the record is dated
        bool givenAgain;
    };
    const Case cases[] = {
        {"two hours", datetime::seconds(7200), false},
        {"just inside the reach", reach - datetime::seconds(60), false},
        {"beyond the reach", reach + datetime::seconds(60), true},
    };
    for (const Case& c : cases) {
        // Each record is dated its age before a second delivery made one full reach after the
        // first. Just inside, it is dated 60 seconds after the first delivery and still
        // remembered; beyond, it is dated 60 seconds before it, forgotten and so fresh again.
        const DateTimeValue later = at(0) + reach;
        const QString r = record(datetime::format(later - c.recordAge), 1);
        DeliveryState state;
        state.delivered({r}, at(0));
        // The record given again once its time has come to lie so far back.
        EXPECT_EQ(state.delivered({r}, later).fresh.size(), c.givenAgain ? 1 : 0) << c.label;
    }
}

TEST(DeliveryState, AFloodIsLookedAtUpToItsNewestThousandAndTheMemoryStaysBounded) {
    DeliveryState state;
    // Records of one answer in no order of time: the oldest are left to the history.
    QStringList answer;
    // Two hundred more records than are looked at, so exactly the 200 oldest must be dropped.
    const int count = static_cast<int>(DeliveryState::kMaxRecordsLooked) + 200;
    for (int i = 0; i < count; ++i) {
        const int second = (i * 7919) % count; // every second once, shuffled
        // Dates run from at(-count) to at(-1), one per second, and the random number keeps each
        // record distinct.
        answer << record(datetime::format(at(-count + second)), second);
    }
    const QStringList fresh = state.delivered(answer, at(0)).fresh;
    ASSERT_EQ(fresh.size(), DeliveryState::kMaxRecordsLooked);
    QStringList expected;
    // The expected list drops the 200 oldest seconds and keeps the order of the answer.
    for (const QString& r : answer)
        if (datetime::parse(csvValue(r, field::DateTime)) >= at(-count + 200))
            expected << r;
    EXPECT_EQ(fresh, expected) << "the newest, in the order given";

    // Many answers: the memory keeps its bound and the newest records.
    QString newest;
    // Thirty answers of 1000 records with one time, 30000 in all; random numbers batch * 1000 + i
    // never repeat.
    for (int batch = 0; batch < 30; ++batch) {
        QStringList many;
        for (int i = 0; i < 1000; ++i)
            many << (newest = record(u("2025/12/08 12:00:00"), batch * 1000 + i));
        state.delivered(many, at(batch));
        EXPECT_LE(state.rememberedCount(), DeliveryState::kMaxRemembered) << batch;
    }
    EXPECT_TRUE(state.wasGiven(newest));
}

TEST(DeliveryState, AfterAnOutageTheNextRequestAsksFromTheNewestRecordGiven) {
    struct Case {
        const char* label;
        const char* newestGiven; // nullptr: none
        int lowerBoundSeconds;   // lastDateTime, from noon
        bool outage;
        int expectedSeconds;
    };
    const int days = DeliveryState::kCatchUpDays * 24 * 3600;
    // Times are seconds from noon, with now at 60. A newest record at 11:50 lies 600 seconds
    // before the lower bound and is asked from; one after the bound does not move it later; one
    // further back than kCatchUpDays is held to now minus that reach, 60 - days.
    const Case cases[] = {
        {"no outage: the lower bound", "2025/12/08 11:50:00", 0, false, 0},
        {"nothing given yet", nullptr, 0, true, 0},
        {"the newest record before the lower bound", "2025/12/08 11:50:00", 0, true, -600},
        {"a newest record after the lower bound", "2025/12/08 12:00:30", 0, true, 0},
        {"two hours back: all of them", "2025/12/08 10:00:00", 0, true, -7200},
        {"a week back at most", "2025/11/20 12:00:00", 0, true, -days + 60},
    };
    for (const Case& c : cases) {
        DeliveryState state;
        if (c.newestGiven)
            state.delivered({record(u(c.newestGiven), 1)}, at(0));
        if (c.outage)
            state.requestFailed();
        EXPECT_EQ(state.afterOutage(), c.outage) << c.label;
        EXPECT_DOUBLE_EQ(state.since(at(c.lowerBoundSeconds), at(60)), at(c.expectedSeconds))
            << c.label;
    }
}

TEST(DeliveryState, TheFirstDeliveryAfterAnOutageIsSummarisedAboveFiveAnyOtherAboveAHundred) {
    DeliveryState state;
    // Two failures make one outage: only the first delivery after it is marked.
    state.requestFailed();
    state.requestFailed();
    EXPECT_TRUE(state.delivered({}, at(0)).afterOutage);
    EXPECT_FALSE(state.delivered({}, at(0)).afterOutage);

    struct Case {
        int count;
        bool afterOutage;
        bool summarised;
    };
    // After an outage six records are summarised and five are not; otherwise it takes 101, and 8
    // is not enough. Zero records are not summarised even after an outage.
    for (const Case c : {Case{5, true, false}, Case{6, true, true}, Case{8, false, false},
                         Case{0, true, false}, Case{100, false, false}, Case{101, false, true}})
        EXPECT_EQ(DeliveryState::summarise(c.count, c.afterOutage), c.summarised)
            << c.count << (c.afterOutage ? " after an outage" : "");
}

} // namespace
