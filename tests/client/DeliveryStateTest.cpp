#include "client/core/DeliveryState.h"

#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

using namespace qelm;
using test::u;

namespace {

// A record line with the given time and random number.
QString record(const QString& time, int randam) {
    return u("■\t%1\t1\t本文\tグループＡ\t\t3\t%2\tPC01\t00-1A-2B-3C-4D-5E\t10.0.0.5\t山田")
        .arg(time)
        .arg(randam);
}

DateTimeValue at(int secondsAfterNoon) {
    return datetime::encode(2025, 12, 8, 12) + datetime::seconds(secondsAfterNoon);
}

TEST(DeliveryState, RetriesAfterFailuresWaitLongerUpToHalfAMinuteAndStartAgainAfterASuccess) {
    DeliveryState state;
    std::vector<int> delays;
    for (int i = 0; i < 8; ++i)
        delays.push_back(state.requestFailed());
    EXPECT_EQ(delays, (std::vector<int>{1000, 2000, 4000, 8000, 16000, 30000, 30000, 30000}));
    state.delivered({}, at(0));
    EXPECT_EQ(state.requestFailed(), 1000);
}

TEST(DeliveryState, PushUntilTheServerHasNoWaitsAndAgainForAnotherServer) {
    DeliveryState state;
    EXPECT_EQ(state.mode(), DeliveryState::Mode::Push);
    state.delivered({}, at(0), u("run1:7"));
    EXPECT_EQ(state.cursor(), u("run1:7"));
    state.requestFailed();
    EXPECT_EQ(state.cursor(), u("run1:7")) << "a failure keeps the cursor for the catch-up";
    state.waitsNotOffered();
    EXPECT_EQ(state.mode(), DeliveryState::Mode::Poll);
    state.serverChanged();
    EXPECT_EQ(state.mode(), DeliveryState::Mode::Push);
    EXPECT_EQ(state.cursor(), QString());
}

TEST(DeliveryState, ARecordIsGivenOnceForAnHour) {
    DeliveryState state;
    const QString a = record(u("2025/12/08 11:59:59"), 11);
    const QString sameTimeOtherRandam = record(u("2025/12/08 11:59:59"), 12);
    EXPECT_EQ(state.delivered({a}, at(0)).fresh, QStringList{a});
    // The overlap of two polls gives it again; another message of the same second is new.
    EXPECT_EQ(state.delivered({a, sameTimeOtherRandam}, at(15)).fresh,
              QStringList{sameTimeOtherRandam});

    struct Case {
        int secondsAfterNoon;
        bool givenAgain;
    };
    for (const Case c : {Case{3599, false}, Case{3601, true}}) {
        DeliveryState copy = state;
        EXPECT_EQ(copy.delivered({a}, at(c.secondsAfterNoon)).fresh.size(), c.givenAgain ? 1 : 0)
            << c.secondsAfterNoon;
    }
    state.delivered({}, at(3601));
    EXPECT_EQ(state.rememberedCount(), 1) << "the first key is forgotten, the second not yet";
}

TEST(DeliveryState, AfterAnOutageTheNextRequestAsksFromTheNewestRecordGiven) {
    struct Case {
        const char* label;
        const char* newestGiven; // nullptr: none
        int lowerBoundSeconds;   // lastDateTime, from noon
        bool outage;
        int expectedSeconds;
    };
    const Case cases[] = {
        {"no outage: the lower bound", "2025/12/08 11:50:00", 0, false, 0},
        {"nothing given yet", nullptr, 0, true, 0},
        {"the newest record before the lower bound", "2025/12/08 11:50:00", 0, true, -600},
        {"a newest record after the lower bound", "2025/12/08 12:00:30", 0, true, 0},
        {"at most an hour back", "2025/12/08 09:00:00", 0, true, -3600 + 60},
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

TEST(DeliveryState, OnlyTheFirstDeliveryAfterAnOutageIsSummarisedAndOnlyAboveFive) {
    DeliveryState state;
    state.requestFailed();
    state.requestFailed();
    EXPECT_TRUE(state.delivered({}, at(0)).afterOutage);
    EXPECT_FALSE(state.delivered({}, at(0)).afterOutage);

    struct Case {
        int count;
        bool afterOutage;
        bool summarised;
    };
    for (const Case c :
         {Case{5, true, false}, Case{6, true, true}, Case{8, false, false}, Case{0, true, false}})
        EXPECT_EQ(DeliveryState::summarise(c.count, c.afterOutage), c.summarised)
            << c.count << (c.afterOutage ? " after an outage" : "");
}

} // namespace
