/*
 * Checks the functions that turn a record or an access-check code into alert content (caption,
 * text and icon), the display time per level, the keyword filter, and the wait before polling
 * starts.
 */
#include "client/core/MessageAlerts.h"

#include "common/RecordCodec.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

using namespace qelm;
using test::u;

namespace {

QString record(const char* group, const char* keyword, const char* level = "3",
               const char* text = "一行目\f二行目") {
    // Twelve fields; the level sits seventh and becomes the icon, and the text keeps its lines
    // apart with a form feed.
    return tabJoin({kRecordMarker, u("2013/08/05 10:15:00"), u("1"), u(text), u(group), u(keyword),
                    u(level), u("42"), u("PC01"), QString(), QString(), u("S")},
                   TabMode::Loose);
}

} // namespace

TEST(MessageAlerts, AlertShowsCaptionTextAndIconOfTheRecord) {
    const auto alert = messageAlert(record("G1", "K", "12"));
    ASSERT_TRUE(alert);
    // Group in brackets and keyword, then the time and the last field, each after an ideographic
    // space.
    EXPECT_EQ(alert->caption, u("[G1] K\u30002013/08/05 10:15:00\u3000S"));
    EXPECT_EQ(alert->text, u("一行目\r\n二行目"));
    EXPECT_EQ(alert->image, 12);
    EXPECT_EQ(messageAlert(record("G1", ""))->caption, u("[G1] \u30002013/08/05 10:15:00\u3000S"));
    EXPECT_EQ(messageAlert(record("", "", "-1"))->image, -1);
    // A level that is not a number, or is empty, gives no alert at all.
    EXPECT_FALSE(messageAlert(record("G1", "K", "x")));
    EXPECT_FALSE(messageAlert(record("G1", "K", "")));
}

TEST(MessageAlerts, DisplayTimeFollowsTheLevel) {
    // Level 0 shows for 10 s, 1 to 11 and any negative level for 180 s, 12 and above for an hour.
    const std::pair<int, int> cases[] = {{0, 10000},    {1, 180000},   {11, 180000},
                                         {-1, 180000},  {12, 3600000}, {15, 3600000},
                                         {99, 3600000}, {-12, 180000}};
    for (const auto& [level, ms] : cases)
        EXPECT_EQ(displayTimeForLevel(level), ms) << level;
}

TEST(MessageAlerts, KeywordFilterNarrowsOnlyNamedGroups) {
    const QStringList ab = keywordList(u("A\fB"));
    struct Case {
        const char* group;
        const char* keyword;
        QStringList keywords;
        bool shown;
    };
    // Only a named group is narrowed: the all-groups name, an empty group, an empty keyword and an
    // empty list always pass; matching is exact, so "K " does not pass K nor K pass k.
    const Case cases[] = {
        {"全グループ", "K", ab, true},
        {"営業", "K", ab, false},
        {"営業", "K", {}, true},
        {"営業", "A", ab, true},
        {"営業", "", ab, true},
        {"", "K", ab, true},
        {"営業", "K", keywordList(u("K ")), false},
        {"営業", "k", keywordList(u("K")), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(passesKeywordFilter(record(c.group, c.keyword), c.keywords), c.shown)
            << c.group << "/" << c.keyword;
    EXPECT_EQ(ab, (QStringList{u("A"), u("B")}));
    EXPECT_TRUE(keywordList(QString()).isEmpty());
}

TEST(MessageAlerts, RefusalAlertNamesWhatIsMissing) {
    const QString host = u("PC01"), mac = u("00-1A-2B-3C-4D-5E");
    const QString notice = u("システム管理者に連絡してください\r\n");
    struct Case {
        qint32 code;
        const char* caption;
        QString text;
    };
    // Codes 4 and 6 name the PC, 8 and 9 the MAC address, 12 both; any other refusal names only
    // the PC under the plain caption.
    const Case cases[] = {
        {4, "許可エラーです。（PC名未登録）", notice + u("PC Name : PC01")},
        {6, "許可エラーです。（PC名未登録）", notice + u("PC Name : PC01")},
        {8, "許可エラーです。（MACアドレス未登録）", notice + u("MacAddress : ") + mac},
        {9, "許可エラーです。（MACアドレス未登録）", notice + u("MacAddress : ") + mac},
        {12, "許可エラーです。（PC名未登録、MACアドレス未登録）",
         notice + u("PC Name : PC01 , MacAddress : ") + mac},
        {5, "許可エラーです。", notice + u("PC Name : PC01")},
        {16, "許可エラーです。", notice + u("PC Name : PC01")},
        {-1, "許可エラーです。", notice + u("PC Name : PC01")},
    };
    for (const Case& c : cases) {
        const auto alert = refusalAlert(c.code, host, mac);
        ASSERT_TRUE(alert) << c.code;
        EXPECT_EQ(alert->caption, u(c.caption)) << c.code;
        EXPECT_EQ(alert->text, c.text) << c.code;
        EXPECT_EQ(alert->image, 14);
    }
    // Codes 0 to 3 admit the client, so there is nothing to show.
    for (qint32 admitted : {0, 1, 2, 3})
        EXPECT_FALSE(refusalAlert(admitted, host, mac)) << admitted;
}

TEST(MessageAlerts, RecoveryAlertQuotesTheServer) {
    const AlertContent a = recoveryAlert(u("2025/12/08 12:00:00"), u("srv"), 8070);
    EXPECT_EQ(a.caption, u("許可復旧\u30002025/12/08 12:00:00"));
    EXPECT_EQ(a.text,
              u("Qelm Message Server に接続されました。\r\nHost Name : srv , Port : http 8070"));
    EXPECT_EQ(a.image, 13);
}

TEST(MessageAlerts, PollingStartsOnTheNextQuarterMinute) {
    // The wait runs to the next multiple of 15 seconds: at 10:00:07.250 that is 7750 ms, at 59.999
    // it is 1 ms; a time on :15 gives 0, but :00 gives a full 15000.
    const std::pair<QTime, int> cases[] = {
        {QTime(10, 0, 7, 250), 7750}, {QTime(10, 0, 15, 0), 0},     {QTime(10, 0, 0, 0), 15000},
        {QTime(10, 0, 59, 999), 1},   {QTime(10, 0, 44, 500), 500}, {QTime(10, 0, 30, 1), 14999},
    };
    for (const auto& [time, wait] : cases)
        EXPECT_EQ(quarterMinuteWaitMs(time), wait) << time.toString().toStdString();
}
