#include "common/DeliveryList.h"
#include "common/MessageRequest.h"
#include "platform/errors/Errors.h"
#include "platform/text/TextFile.h"
#include "server/core/DeliveryRoster.h"
#include "tests/server/ServerFixture.h"
#include "tests/server/SimulatedPcs.h"

#include <QDir>
#include <condition_variable>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>

using namespace qelm;
// The simulated PCs A1 to B1 and the helpers of the tests.
using namespace qelm::test;

namespace {

using Files = DeliveryTracker::Files;

DateTimeValue at(const char* text) {
    return datetime::parse(u(text));
}

// Event times are kept in order within a clock tick by a tiny step: compare to the second.
QString seconds(std::optional<DateTimeValue> time) {
    return time ? datetime::format(*time) : u("(none)");
}

TEST(CoverageRun, GivesRecordsByTimeOrByArrivalWithinItsSpan) {
    // A run from 12:00 whose first answer was at 12:01 and last at 12:10; the waiting kind
    // also gives what reached the server after 12:05, whatever its date.
    const CoverageRun polls{at("2025/12/08 12:00:00"), at("2025/12/08 12:01:00"),
                            at("2025/12/08 12:10:00"), std::nullopt};
    CoverageRun waits = polls;
    waits.arrivedAfter = at("2025/12/08 12:05:00");
    struct Case {
        const char* name;
        const CoverageRun& run;
        const char* time;
        const char* arrival;
        const char* delivered; // empty: not given
    };
    const Case cases[] = {
        {"there before the first answer", polls, "2025/12/08 12:00:30", "2025/12/08 12:00:30",
         "2025/12/08 12:01:00"},
        {"came while the run was live", polls, "2025/12/08 12:04:00", "2025/12/08 12:04:00",
         "2025/12/08 12:04:00"},
        {"dated before the run", polls, "2025/12/08 11:59:00", "2025/12/08 12:03:00", ""},
        {"came after the last answer", polls, "2025/12/08 12:09:00", "2025/12/08 12:11:00", ""},
        {"came at the last answer's time", polls, "2025/12/08 12:09:00", "2025/12/08 12:10:00", ""},
        {"dated at the last answer's time", polls, "2025/12/08 12:10:00", "2025/12/08 12:09:00",
         "2025/12/08 12:10:00"},
        {"dated after the last answer", polls, "2025/12/08 12:11:00", "2025/12/08 12:02:00", ""},
        {"old date, arrived while waiting", waits, "2025/12/08 11:00:00", "2025/12/08 12:06:00",
         "2025/12/08 12:06:00"},
        {"old date, arrived before the wait", waits, "2025/12/08 11:00:00", "2025/12/08 12:04:00",
         ""},
    };
    for (const Case& c : cases) {
        const auto delivered = c.run.deliveredAt(at(c.time), at(c.arrival));
        if (*c.delivered)
            EXPECT_EQ(delivered, at(c.delivered)) << c.name;
        else
            EXPECT_EQ(delivered, std::nullopt) << c.name;
    }
}

TEST(KnownPc, IsReachedAsAPollSelects) {
    struct Case {
        const char* pcGroup;
        const char* recordGroup;
        bool reached;
    };
    const Case cases[] = {
        {"営業", "営業", true},   {"営業", "総務", false},
        {"営業", "", true},       {"営業", "全グループ", true},
        {"", "総務", true},       {"全グループ", "総務", true},
        {"営業", "営業 ", false}, {"営業", "ｅｉｇｙｏ", false},
    };
    for (const Case& c : cases) {
        KnownPc pc;
        pc.id.groupName = u(c.pcGroup);
        EXPECT_EQ(pc.reachedBy(u(c.recordGroup)), c.reached) << c.pcGroup << " / " << c.recordGroup;
    }
}

TEST(DeliveryRoster, AnswersWithoutAGapExtendOneRunAndTheOldestRunsGoBeyondTheLimit) {
    DeliveryRoster roster;
    const PcIdentity pc{u("00-AA"), u("PC01"), u("10.0.0.5"), u("taro"), u("営業")};
    const DateTimeValue start = at("2025/12/08 12:00:00");
    const auto poll = [&](double minutes) {
        const DateTimeValue now = start + minutes / (24 * 60);
        roster.answered(pc, CoverageSpan{start, now, now, std::nullopt});
    };
    poll(1);
    poll(2);
    poll(3);
    ASSERT_EQ(roster.pcs().size(), 1u);
    ASSERT_EQ(roster.pcs()[0].runs.size(), 1u);
    EXPECT_EQ(roster.pcs()[0].runs[0].to, start + 3.0 / (24 * 60));

    // Gaps start new runs; beyond the limit the oldest goes, none merge.
    const int gaps = int(DeliveryRoster::kMaxRuns) + 1;
    for (int gap = 1; gap <= gaps; ++gap)
        poll(3 + gap * 60);
    const std::vector<CoverageRun>& runs = roster.pcs()[0].runs;
    ASSERT_EQ(runs.size(), DeliveryRoster::kMaxRuns);
    EXPECT_EQ(runs[0].live, start + 123.0 / (24 * 60));
    EXPECT_EQ(runs[0].to, start + 123.0 / (24 * 60));

    // A waiting poll is another kind of answer: a new run even without a gap.
    const DateTimeValue now = start + (4.0 + gaps * 60) / (24 * 60);
    roster.answered(pc, CoverageSpan{start, now, now, now});
    EXPECT_TRUE(roster.pcs()[0].runs.back().arrivedAfter.has_value());
}

TEST(DeliveryRoster, AFullRosterDropsThePcSeenLongestAgoThatNeitherAcknowledgedNorCameBack) {
    DeliveryRoster roster;
    roster.setMaxPcs(2);
    const DateTimeValue day1 = at("2025/12/08 12:00:00");
    const auto pc = [](const char* mac) {
        return PcIdentity{u(mac), u("PC"), u(""), u(""), u("")};
    };
    const auto macs = [&roster] {
        QStringList out;
        for (const KnownPc& known : roster.pcs())
            out << known.id.macAddr;
        return out;
    };
    const double minute = 1.0 / (24 * 60);
    roster.contact(pc("00-01"), day1);
    roster.contact(pc("00-02"), day1 + minute);
    roster.contact(pc("00-01"), day1 + 2 * minute);
    roster.answered(pc("00-03"), CoverageSpan{day1, day1 + 3 * minute, day1 + 3 * minute, {}});
    EXPECT_EQ(macs(), (QStringList{u("00-01"), u("00-03")}));

    // One acknowledged, the other came back the next day: neither is dropped, and a new PC
    // is left out while the known ones are still served.
    roster.markAcknowledged(DeliveryRoster::keyOf(pc("00-01")));
    roster.contact(pc("00-03"), day1 + 1);
    roster.contact(pc("00-04"), day1 + 1);
    EXPECT_EQ(macs(), (QStringList{u("00-01"), u("00-03")}));
    roster.answered({u("00-03"), u("PC3"), u(""), u(""), u("")},
                    CoverageSpan{day1 + 1, day1 + 1, day1 + 1, {}});
    EXPECT_EQ(roster.pcs()[1].id.hostName, u("PC3"));
    EXPECT_EQ(roster.pcs()[1].runs.size(), 2u);
}

TEST(DeliveryRoster, KeysByMacWithoutCaseOrByHostAndReadsBackItsLines) {
    DeliveryRoster roster;
    const DateTimeValue now = at("2025/12/08 12:00:00");
    roster.contact({u("00-aa-bb"), u("PC01"), u("10.0.0.5"), u("山田 太郎"), u("営業")}, now);
    roster.contact({u("00-AA-BB"), u("PC01b"), u("10.0.0.6"), u("山田"), u("営業")}, now + 1);
    roster.contact({QString(), u("NOMAC"), QString(), u("a\tb"), QString()}, now);
    roster.contact({QString(), u("nomac"), QString(), u("c"), QString()}, now);
    roster.answered({u("00-CC"), u("PC03"), u("10.0.0.7"), u("x"), u("総務")},
                    CoverageSpan{now - 1, now, now, now - 0.5});
    ASSERT_EQ(roster.size(), 3);
    EXPECT_EQ(roster.pcs()[0].id.hostName, u("PC01b"));
    EXPECT_EQ(roster.pcs()[0].firstContact, now);
    EXPECT_EQ(roster.pcs()[0].lastContact, now + 1);
    EXPECT_EQ(roster.pcs()[1].id.sender, u("c"));

    qsizetype skipped = -1;
    QStringList lines = roster.lines();
    lines << u("damaged line") << QString();
    const DeliveryRoster back = DeliveryRoster::fromLines(lines, &skipped);
    EXPECT_EQ(skipped, 1);
    EXPECT_EQ(back.lines(), roster.lines());
    ASSERT_EQ(back.pcs()[2].runs.size(), 1u);
    EXPECT_EQ(back.pcs()[2].runs[0], roster.pcs()[2].runs[0]);
}

// Four PCs of two groups around a server whose files lie in a temporary folder.
class DeliveryTracking : public ::testing::Test, protected test::ServerFixture {
protected:
    using Pc = test::SimulatedPc;

    DeliveryTracking() {
        ServerSettings s = server.settings();
        s.sc_rosterFileName = file(u("qelm_pcs.txt"));
        server.setSettings(s);
        test::writeBytes(dataFile(), {});
        server.loadDeliveries();
    }
    // A poll asking from the start of the test, as a client that saw nothing newer does.
    void poll(const Pc& pc) {
        server.getCheckMsgList(start, u(pc.group), u(pc.mac), u("10.0.0.5"), u(pc.host),
                               u("user of ") + u(pc.host));
    }
    void post(const char* time, const char* group, qint32 randam) {
        server.registMessage(request(u(time), u("本文"), u(group), randam));
    }
    QStringList hosts(const QList<DeliveryEntry>& list) {
        QStringList out;
        for (const DeliveryEntry& e : list)
            out << e.hostName;
        return out;
    }
    QString rosterFile() const { return server.settings().sc_rosterFileName; }
    // The server as its next start finds it: the delivery files written, then read by a new
    // server object.
    std::unique_ptr<TServerClass> restart() {
        server.saveDeliveries();
        auto again = std::make_unique<TServerClass>(server.iniPath(), clock, host);
        again->setSettings(server.settings());
        again->loadDeliveries();
        return again;
    }

    const DateTimeValue start = clock.nowValue();
};

// Acknowledgements are kept only from PCs of the roster that the message reaches, once each:
// a message's acknowledgements never outnumber its audience.
TEST_F(DeliveryTracking, OnlyPcsOfTheRosterThatTheMessageReachesAcknowledgeItOnceEach) {
    for (const Pc& pc : {A1, A2, B1})
        poll(pc);
    post("2025/12/08 12:00:00", "営業", 7);
    struct Case {
        const char* who;
        const char* mac;
        const char* host;
        bool kept;
    };
    const Case cases[] = {
        {"a PC of the group", A1.mac, A1.host, true},
        {"the same PC again", A1.mac, A1.host, true},
        {"the same PC, MAC in other case", "00-00-00-00-00-a1", "other name", true},
        {"a PC that never polled", "00-00-00-00-00-F1", "FAKE", false},
        {"a PC of another group", B1.mac, B1.host, false},
        {"a PC without MAC that never polled", "", A2.host, false},
        {"another PC of the group", A2.mac, A2.host, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(server.ackMessage(at("2025/12/08 12:00:00"), 7, u(c.mac), u(c.host), u("u")),
                  c.kept)
            << c.who;
    const QString acks = Files::of(rosterFile()).acks;
    EXPECT_EQ(text::readLines(acks).size(), 2);
    EXPECT_TRUE(server.knowsPc(u(A1.mac), QString()));
    EXPECT_FALSE(server.knowsPc(u("00-00-00-00-00-F1"), u("FAKE")));
}

// A thousand made-up PCs fill the roster (and the register) before a real PC comes: it takes
// the place of the one seen longest ago, gets the next message, is listed as active, and
// keeps its marks after a restart. A PC that acknowledged something or came back on another
// day is never the one dropped.
TEST_F(DeliveryTracking, MadeUpPcsThatFillTheRosterMakeRoomForARealOne) {
    ServerSettings s = server.settings();
    s.sc_maxPcs = 1000;
    server.setSettings(s);
    poll(A1);
    post("2025/12/08 12:00:00", "営業", 1);
    poll(A1);
    ASSERT_TRUE(server.ackMessage(at("2025/12/08 12:00:00"), 1, u(A1.mac), u(A1.host), u("u")));
    poll(A2);
    clock.advanceDays(1);
    poll(A2); // back on a second day
    const auto fake = [this](int i) {
        const QString mac = u("FA-KE-") + QString::number(i);
        server.getCheckMsgList(start, QString(), mac, u("10.9.9.9"), mac, u("x"));
    };
    for (int i = 0; i < 1000; ++i) {
        fake(i);
        clock.advanceMSecs(10);
    }
    EXPECT_EQ(server.deliveries().rosterSize(), 1000);
    clock.advanceSecs(1);
    poll(A3);
    clock.advanceSecs(5);
    post("2025/12/08 12:10:00", "営業", 2);
    clock.advanceSecs(10);
    poll(A3);
    fake(1000); // one more made-up PC drops another made-up one, not the real PC

    const QString posted = datetime::format(at("2025/12/08 12:10:00"));
    const auto marksOf = [](const QList<DeliveryEntry>& list, const char* host) {
        for (const DeliveryEntry& e : list) {
            if (e.hostName == u(host))
                return std::optional(e.delivered.has_value());
        }
        return std::optional<bool>();
    };
    const QList<DeliveryEntry> list = server.getDeliveryList(at("2025/12/08 12:10:00"), 2);
    EXPECT_EQ(marksOf(list, A3.host), true) << posted.toStdString();
    EXPECT_TRUE(marksOf(list, A1.host).has_value());
    EXPECT_TRUE(marksOf(list, A2.host).has_value());
    EXPECT_TRUE(server.activePcListText().contains(u(A3.mac)));
    EXPECT_EQ(server.deliveries().rosterSize(), 1000);

    const std::unique_ptr<TServerClass> restarted = restart();
    EXPECT_EQ(restarted->getDeliveryList(at("2025/12/08 12:10:00"), 2), list);
    EXPECT_TRUE(restarted->getDeliveryList(at("2025/12/08 12:00:00"), 1)
                    .contains(server.getDeliveryList(at("2025/12/08 12:00:00"), 1).value(0)));
    // The acknowledgement read back still keeps A1 from being dropped.
    restarted->getCheckMsgList(start, QString(), u("FA-KE-X"), u("10.9.9.9"), u("X"), u("x"));
    EXPECT_TRUE(restarted->knowsPc(u(A1.mac), QString()));
    EXPECT_TRUE(restarted->knowsPc(u(A2.mac), QString()));
    EXPECT_TRUE(restarted->knowsPc(u(A3.mac), QString()));
}

// A poll that names another PC's MAC with line breaks, TAB or NUL in its texts cannot break
// the files: after a restart every PC keeps its delivered and read marks.
TEST_F(DeliveryTracking, ControlCharactersInAPollsTextsLeaveEveryPcsMarksIntact) {
    for (const Pc& pc : {A1, A2, A3})
        poll(pc);
    clock.advanceSecs(10);
    post("2025/12/08 12:00:10", "営業", 3);
    clock.advanceSecs(10);
    for (const Pc& pc : {A1, A2, A3})
        poll(pc);
    for (const Pc& pc : {A1, A2})
        ASSERT_TRUE(server.ackMessage(at("2025/12/08 12:00:10"), 3, u(pc.mac), u(pc.host), u("u")));
    const QString nul(QChar(0));
    const QString bad[] = {u("evil\nPC"), u("evil\r\nPC"),       u("evil\rPC"),
                           u("a\tb\tc"),  u("x") + nul + u("y"), u("\"quoted\"\n")};
    for (const QString& text : bad) {
        clock.advanceSecs(1);
        server.getCheckMsgList(start, text, u(A1.mac), text, text, text);
        server.getCheckMsgList(start, u("営業"), QString(), u("10.0.0.9"), text, text);
        server.ackMessage(at("2025/12/08 12:00:10"), 3, QString(), text, text);
    }
    // The first PC's identity is set right by its own next poll.
    poll(A1);
    const QList<DeliveryEntry> before = server.getDeliveryList(at("2025/12/08 12:00:10"), 3);
    for (const Pc& pc : {A1, A2}) {
        const auto entry = std::find_if(before.begin(), before.end(), [&](const DeliveryEntry& e) {
            return e.macAddr == u(pc.mac);
        });
        ASSERT_NE(entry, before.end()) << pc.host;
        EXPECT_TRUE(entry->delivered && entry->read) << pc.host;
    }

    const std::unique_ptr<TServerClass> restarted = restart();
    EXPECT_EQ(restarted->getDeliveryList(at("2025/12/08 12:00:10"), 3), before);
    EXPECT_EQ(restarted->deliveries().rosterSize(), server.deliveries().rosterSize());
    EXPECT_EQ(text::readLines(rosterFile()).size(), server.deliveries().rosterSize());
    for (const QString& line : text::readLines(Files::of(rosterFile()).acks))
        EXPECT_EQ(line.count(u'\t'), 5) << line.toStdString();
}

TEST_F(DeliveryTracking, CountsThePcsOfTheGroupThatGotAndReadTheMessage) {
    for (const Pc& pc : {A1, A2, A3, B1})
        poll(pc);
    clock.advanceSecs(60);
    post("2025/12/08 12:01:00", "営業", 7);
    clock.advanceSecs(15);
    for (const Pc& pc : {A1, A2, B1})
        poll(pc);
    clock.advanceSecs(45);
    EXPECT_TRUE(server.ackMessage(at("2025/12/08 12:01:00"), 7, u(A1.mac), u(A1.host), u("u")));

    const QList<DeliveryEntry> list = server.getDeliveryList(at("2025/12/08 12:01:00"), 7);
    EXPECT_EQ(hosts(list), (QStringList{u("PC-A3"), u("PC-A1"), u("PC-A2")}));
    EXPECT_EQ(list[0].delivered, std::nullopt);
    // The PC polled all along: the message reached it as it came (within a poll's interval).
    EXPECT_EQ(list[1].delivered, at("2025/12/08 12:01:00"));
    EXPECT_EQ(list[1].read, clock.nowValue());
    EXPECT_EQ(list[2].read, std::nullopt);
    EXPECT_EQ(list[1].ipAddr, u("10.0.0.5"));
    EXPECT_EQ(list[1].sender, u("user of PC-A1"));
    EXPECT_EQ(deliveryCounts(list), (DeliveryCounts{3, 2, 1}));

    // The history's counts come from the same audience; an unreadable record has none.
    const auto counts =
        server.deliveryCounts({server.getFullMsgList(false)[0], u("■\t\"not a time\"")});
    EXPECT_EQ(counts[0], (DeliveryCounts{3, 2, 1}));
    EXPECT_EQ(counts[1], std::nullopt);
}

TEST_F(DeliveryTracking, AudienceIsWhoWasKnownWhenTheMessageArrivedAndWhoWasGivenItSince) {
    poll(A1);
    clock.advanceSecs(60);
    post("2025/12/08 12:01:00", "", 1);
    // Dated later than it arrived (a sender's clock ahead): known PCs count from arrival.
    post("2025/12/08 12:30:00", "", 2);
    clock.advanceSecs(1);
    // A PC that comes later is listed for what it was given, not for what it waits for.
    poll(A2);
    const QList<DeliveryEntry> first = server.getDeliveryList(at("2025/12/08 12:01:00"), 1);
    EXPECT_EQ(hosts(first), (QStringList{u("PC-A1"), u("PC-A2")}));
    EXPECT_FALSE(first[0].delivered);
    EXPECT_TRUE(first[1].delivered);
    EXPECT_EQ(hosts(server.getDeliveryList(at("2025/12/08 12:30:00"), 2)), QStringList{u("PC-A1")});
}

TEST_F(DeliveryTracking, AWaitingPcGetsWhatArrivesWhateverItsDate) {
    poll(A2);
    WaitRequest request{start, u(A1.group), u(A1.mac), u("10.0.0.5"), u(A1.host), u("u"), {}};
    std::optional<WaitSelection> answer;
    server.waitMessage(request, 60, [&](std::optional<WaitSelection> s) { answer = std::move(s); });
    ASSERT_FALSE(answer);
    clock.advanceSecs(20);
    const DateTimeValue arrival = clock.nowValue();
    // The sender's clock is ten minutes behind: dated before the PCs asked from.
    post("2025/12/08 11:50:20", "営業", 3);
    server.waits().process(WaitRegistry::SteadyClock::now());
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->records.size(), 1);
    clock.advanceSecs(10);
    poll(A2);

    const QList<DeliveryEntry> list = server.getDeliveryList(at("2025/12/08 11:50:20"), 3);
    EXPECT_EQ(hosts(list), (QStringList{u("PC-A2"), u("PC-A1")}));
    EXPECT_EQ(seconds(list[1].delivered), seconds(arrival));

    // The next wait goes on from the cursor: the same run.
    request.cursor = answer->next;
    answer.reset();
    server.waitMessage(request, 60, [&](std::optional<WaitSelection> s) { answer = std::move(s); });
    clock.advanceSecs(5);
    post("2025/12/08 12:00:35", "", 4);
    server.waits().process(WaitRegistry::SteadyClock::now());
    ASSERT_TRUE(answer);
    EXPECT_EQ(seconds(server.getDeliveryList(at("2025/12/08 12:00:35"), 4)[1].delivered),
              seconds(clock.nowValue()));
}

// A PC that polls as the client does, from the time of its previous poll, is never counted
// as given a message its answers did not carry, however its answers fall into runs.
TEST_F(DeliveryTracking, AMessageThatNoAnswerCarriedIsNotDelivered) {
    struct Step {
        // Start: the client's first poll after a start, from five minutes back.
        enum Kind { Poll, Start, Post, Pause } kind;
        int seconds = 0;   // Pause: how long; Post: how far back it is dated
        qint32 randam = 0; // Post
        bool carriedByNextPoll = false;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    // Six runs: the PC is off for ten minutes five times; a message posted early in a gap is
    // not given by the first poll after it (from five minutes back).
    std::vector<Step> sixRuns;
    for (int run = 0; run < 6; ++run) {
        sixRuns.push_back({run == 0 ? Step::Poll : Step::Start});
        sixRuns.push_back({Step::Pause, 30});
        sixRuns.push_back({Step::Poll});
        sixRuns.push_back({Step::Pause, 60});
        sixRuns.push_back({Step::Post, 0, 100 + run, false});
        sixRuns.push_back({Step::Pause, 540});
    }
    sixRuns.push_back({Step::Start});
    sixRuns.push_back({Step::Post, 0, 1, true});
    sixRuns.push_back({Step::Pause, 10});
    sixRuns.push_back({Step::Poll});
    const Case cases[] = {
        {"six runs with a message in each gap", sixRuns},
        {"a message dated back between two polls",
         {{Step::Start},
          {Step::Pause, 30},
          {Step::Poll},
          {Step::Pause, 30},
          {Step::Post, 120, 2, false},
          {Step::Post, 0, 3, true},
          {Step::Pause, 30},
          {Step::Poll},
          {Step::Pause, 30},
          {Step::Poll}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::writeBytes(dataFile(), {});
        DateTimeValue lastPoll = clock.nowValue();
        std::vector<std::pair<QString, bool>> expected; // record time text, delivered
        std::vector<qint32> randams;
        for (const Step& step : c.steps) {
            switch (step.kind) {
            case Step::Poll:
            case Step::Start: {
                const DateTimeValue now = clock.nowValue();
                if (step.kind == Step::Start)
                    lastPoll = now - datetime::seconds(300);
                server.getCheckMsgList(lastPoll, u(A1.group), u(A1.mac), u("10.0.0.5"), u(A1.host),
                                       u("u"));
                lastPoll = now;
                break;
            }
            case Step::Post: {
                const QString time =
                    datetime::format(clock.nowValue() - datetime::seconds(step.seconds));
                ASSERT_TRUE(server.registMessage(request(time, u("本文"), u("営業"), step.randam)));
                expected.emplace_back(time, step.carriedByNextPoll);
                randams.push_back(step.randam);
                break;
            }
            case Step::Pause:
                clock.advanceSecs(step.seconds);
                break;
            }
        }
        for (std::size_t i = 0; i < expected.size(); ++i) {
            const QList<DeliveryEntry> list =
                server.getDeliveryList(datetime::parse(expected[i].first), randams[i]);
            ASSERT_EQ(hosts(list), QStringList{u("PC-A1")}) << randams[i];
            EXPECT_EQ(list[0].delivered.has_value(), expected[i].second) << randams[i];
        }
    }
}

TEST_F(DeliveryTracking, AWaitAnsweredByTheWaitServiceCountsTheMessageAsDelivered) {
    // The service thread answers as soon as it hears of a post; the answer must still count.
    // Rounds, because a wrong order between the post's thread and the service's shows only
    // at times.
    server.startWaitService();
    WaitRequest request{start, u(A1.group), u(A1.mac), u("10.0.0.5"), u(A1.host), u("u"), {}};
    for (qint32 randam = 0; randam < 20; ++randam) {
        std::mutex mutex;
        std::condition_variable answered;
        std::optional<WaitSelection> answer;
        server.waitMessage(request, 60, [&](std::optional<WaitSelection> s) {
            const std::lock_guard lock(mutex);
            answer = std::move(s);
            answered.notify_one();
        });
        post("2025/12/08 12:00:00", "営業", randam);
        std::unique_lock lock(mutex);
        ASSERT_TRUE(
            answered.wait_for(lock, std::chrono::seconds(10), [&] { return answer.has_value(); }));
        ASSERT_EQ(answer->records.size(), 1);
        request.cursor = answer->next;
        const QList<DeliveryEntry> list = server.getDeliveryList(at("2025/12/08 12:00:00"), randam);
        ASSERT_EQ(hosts(list), QStringList{u("PC-A1")});
        EXPECT_TRUE(list[0].delivered) << "round " << randam;
    }
}

TEST_F(DeliveryTracking, AcknowledgementsAreKeptOnceAndOnlyForStoredMessages) {
    poll(A1);
    clock.advanceSecs(10);
    post("2025/12/08 12:00:10", "", 5);
    const DateTimeValue time = at("2025/12/08 12:00:10");
    const DateTimeValue readAt = clock.nowValue();
    const QString acks = server.deliveries().files().acks;
    EXPECT_TRUE(server.ackMessage(time, 5, u(A1.mac), u(A1.host), u("u")));
    clock.advanceSecs(30);
    EXPECT_TRUE(server.ackMessage(time, 5, u(A1.mac).toLower(), u(A1.host), u("u")));
    EXPECT_FALSE(server.ackMessage(time, 6, u(A1.mac), u(A1.host), u("u")));
    EXPECT_FALSE(server.ackMessage(time + 1, 5, u(A1.mac), u(A1.host), u("u")));
    EXPECT_EQ(text::readLines(acks).size(), 1);
    const DeliveryEntry entry = server.getDeliveryList(time, 5).value(0);
    EXPECT_EQ(entry.read, readAt);
    // Read counts as delivered, although no poll gave it.
    EXPECT_EQ(entry.delivered, readAt);
}

TEST_F(DeliveryTracking, AnUnknownMessageIsAnErrorNotAnEmptyList) {
    post("2025/12/08 12:00:00", "", 5);
    try {
        server.getDeliveryList(at("2025/12/08 12:00:00"), 6);
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(e.message(),
                  u("no message of 2025/12/08 12:00:00 with randam 6 in the data or backup file"));
    }
    EXPECT_TRUE(server.getDeliveryList(at("2025/12/08 12:00:00"), 5).isEmpty());
}

TEST_F(DeliveryTracking, PollsWriteNoFileAndARestartKeepsRosterDeliveriesAndAcks) {
    for (const Pc& pc : {A1, A2, B1})
        poll(pc);
    clock.advanceSecs(60);
    post("2025/12/08 12:01:00", "営業", 7);
    clock.advanceSecs(15);
    poll(A1);
    server.ackMessage(at("2025/12/08 12:01:00"), 7, u(A2.mac), u(A2.host), u("u"));
    EXPECT_FALSE(text::exists(rosterFile()));
    const QList<DeliveryEntry> before = server.getDeliveryList(at("2025/12/08 12:01:00"), 7);

    const std::unique_ptr<TServerClass> restarted = restart();
    EXPECT_EQ(restarted->deliveries().rosterSize(), 3);
    EXPECT_EQ(restarted->getDeliveryList(at("2025/12/08 12:01:00"), 7), before);
    EXPECT_EQ(text::readLines(rosterFile()).size(), 3);
}

// A server killed between two saves: every answer that carried a message was journaled
// before it went out, so the restarted server lists the same deliveries.
TEST_F(DeliveryTracking, DeliveriesAnsweredSinceTheLastSaveSurviveAKill) {
    for (const Pc& pc : {A1, A2, B1})
        poll(pc);
    server.saveDeliveries();
    clock.advanceSecs(60);
    post("2025/12/08 12:01:00", "営業", 7);
    clock.advanceSecs(5);
    poll(A1);
    WaitRequest request{start, u(A2.group), u(A2.mac), u("10.0.0.5"), u(A2.host), u("u"), {}};
    std::optional<WaitSelection> answer;
    server.waitMessage(request, 60, [&](std::optional<WaitSelection> s) { answer = std::move(s); });
    ASSERT_TRUE(answer);
    const QList<DeliveryEntry> before = server.getDeliveryList(at("2025/12/08 12:01:00"), 7);
    ASSERT_EQ(before.size(), 2);
    EXPECT_TRUE(before[0].delivered && before[1].delivered);

    const auto restart = [&] {
        TServerClass restarted(server.iniPath(), clock, host);
        restarted.setSettings(server.settings());
        restarted.loadDeliveries();
        return restarted.getDeliveryList(at("2025/12/08 12:01:00"), 7);
    };
    EXPECT_EQ(restart(), before) << "killed: no save since the answers";
    const Files files = Files::of(rosterFile());
    EXPECT_FALSE(text::readLines(files.journal).isEmpty());

    server.saveDeliveries();
    EXPECT_TRUE(text::readLines(files.journal).isEmpty()) << "the save empties the journal";
    EXPECT_EQ(restart(), before);
}

TEST_F(DeliveryTracking, APostWhoseArrivalCannotBeRecordedIsNotAnsweredAsASuccess) {
    poll(A1);
    // Something that is no file stands where the arrivals go.
    ASSERT_TRUE(QDir().mkpath(Files::of(rosterFile()).arrivals));
    try {
        server.registMessage(request(u("2025/12/08 12:00:00"), u("本文"), u("営業"), 8));
        ADD_FAILURE() << "answered true";
    } catch (const IoError& e) {
        EXPECT_TRUE(e.message().startsWith(
            u("the message is stored, but its arrival could not be recorded: ")))
            << e.message().toStdString();
    }
}

TEST_F(DeliveryTracking, TheBackupRunDropsUnseenPcsAndTheRecordsItDrops) {
    ServerSettings s = server.settings();
    s.sc_rosterDays = 2;
    s.sc_dataPreservationDays = 1;
    s.sc_backupPreservationDays = 2;
    server.setSettings(s);
    poll(A1);
    poll(A2);
    post("2025/12/08 12:00:00", "", 1);
    server.ackMessage(at("2025/12/08 12:00:00"), 1, u(A1.mac), u(A1.host), u("u"));
    clock.advanceDays(1);
    clock.advanceSecs(60);
    poll(A1);
    post("2025/12/09 12:01:00", "", 2);
    server.ackMessage(at("2025/12/09 12:01:00"), 2, u(A1.mac), u(A1.host), u("u"));

    // Day 1: the first record moves to the backup file and keeps its ack.
    server.backup();
    EXPECT_EQ(text::readLines(server.deliveries().files().acks).size(), 2);
    EXPECT_EQ(text::readLines(rosterFile()).size(), 2);

    // Day 2 and a bit: A2, unseen for two days, leaves; the first record leaves the backup
    // file and its ack and arrival go with it.
    clock.advanceDays(1);
    clock.advanceSecs(60);
    poll(A1);
    server.backup();
    const QStringList roster = text::readLines(rosterFile());
    ASSERT_EQ(roster.size(), 1);
    EXPECT_TRUE(roster[0].startsWith(u(A1.mac)));
    const QStringList acks = text::readLines(server.deliveries().files().acks);
    ASSERT_EQ(acks.size(), 1);
    EXPECT_TRUE(acks[0].startsWith(u("2025/12/09 12:01:00\t2\t")));
    EXPECT_EQ(text::readLines(server.deliveries().files().arrivals).size(), 1);
}

TEST_F(DeliveryTracking, AMessageInTheBackupFileKeepsItsListAndTakesAcksUntilItLeaves) {
    ServerSettings s = server.settings();
    s.sc_dataPreservationDays = 1;
    s.sc_backupPreservationDays = 2;
    server.setSettings(s);
    poll(A1);
    poll(A2);
    post("2025/12/08 12:00:00", "", 1);
    poll(A1);
    server.ackMessage(at("2025/12/08 12:00:00"), 1, u(A1.mac), u(A1.host), u("u"));
    clock.advanceDays(1);
    clock.advanceSecs(60);
    server.backup();
    ASSERT_TRUE(server.getFullMsgList(false).isEmpty()) << "moved to the backup file";

    // The list and the acks go on as while it was in the data file.
    QList<DeliveryEntry> list = server.getDeliveryList(at("2025/12/08 12:00:00"), 1);
    EXPECT_EQ(deliveryCounts(list), (DeliveryCounts{2, 1, 1}));
    EXPECT_TRUE(server.ackMessage(at("2025/12/08 12:00:00"), 1, u(A2.mac), u(A2.host), u("u")));
    EXPECT_TRUE(server.ackMessage(at("2025/12/08 12:00:00"), 1, u(A2.mac), u(A2.host), u("u")));
    list = server.getDeliveryList(at("2025/12/08 12:00:00"), 1);
    EXPECT_EQ(deliveryCounts(list), (DeliveryCounts{2, 2, 2}));
    // A record the delivery records never knew, and a wrong randam, are not looked up there.
    EXPECT_FALSE(server.ackMessage(at("2025/12/08 12:00:00"), 2, u(A1.mac), u(A1.host), u("u")));

    // Once the backup run drops it, it is unknown.
    clock.advanceDays(2);
    server.backup();
    EXPECT_FALSE(server.ackMessage(at("2025/12/08 12:00:00"), 1, u(A1.mac), u(A1.host), u("u")));
    EXPECT_THROW(server.getDeliveryList(at("2025/12/08 12:00:00"), 1), Error);
}

TEST_F(DeliveryTracking, CountsByKeyFindTheMessagesInTheDataAndTheBackupFile) {
    ServerSettings s = server.settings();
    s.sc_dataPreservationDays = 1;
    server.setSettings(s);
    poll(A1);
    poll(A2);
    post("2025/12/08 12:00:00", "", 1);
    poll(A1);
    clock.advanceDays(1);
    clock.advanceSecs(60);
    server.backup(); // the first message moves to the backup file
    post("2025/12/09 12:01:00", "", 2);
    server.ackMessage(at("2025/12/09 12:01:00"), 2, u(A2.mac), u(A2.host), u("u"));
    poll(A2); // from before both messages: A2 got both

    const std::vector<std::optional<MessageKey>> keys = {
        MessageKey{at("2025/12/08 12:00:00"), 1}, MessageKey{at("2025/12/09 12:01:00"), 2},
        MessageKey{at("2025/12/09 12:01:00"), 3}, std::nullopt};
    const std::vector<std::optional<DeliveryCounts>> counts = server.deliveryCounts(keys);
    ASSERT_EQ(counts.size(), keys.size());
    EXPECT_EQ(counts[0], deliveryCounts(server.getDeliveryList(at("2025/12/08 12:00:00"), 1)));
    EXPECT_EQ(counts[0], (DeliveryCounts{2, 2, 0}));
    EXPECT_EQ(counts[1], (DeliveryCounts{2, 1, 1}));
    EXPECT_EQ(counts[2], std::nullopt);
    EXPECT_EQ(counts[3], std::nullopt);
}

TEST_F(DeliveryTracking, TheHistoryCountsKeptBetweenRefreshesFollowEveryChange) {
    // The counts the history asks for at each refresh are kept between refreshes; after
    // every kind of change they must equal the counts of the audience list, which is always
    // worked out afresh.
    ServerSettings s = server.settings();
    s.sc_rosterDays = 1;
    server.setSettings(s);
    const Pc C1{"00-00-00-00-00-C1", "PC-C1", "営業"};
    const Pc A3moved{A3.mac, A3.host, "総務"};
    struct Step {
        const char* name;
        std::function<void()> change;
    };
    const Step steps[] = {
        {"posts to a group and to all",
         [&] {
             for (const Pc& pc : {A1, A2, A3, B1})
                 poll(pc);
             clock.advanceSecs(30);
             post("2025/12/08 12:00:30", "営業", 1);
             post("2025/12/08 12:00:30", "", 2);
         }},
        {"polls give them",
         [&] {
             poll(A1);
             poll(B1);
         }},
        {"an ack",
         [&] {
             server.ackMessage(at("2025/12/08 12:00:30"), 1, u(A2.mac), u(A2.host), u("u"));
         }},
        {"a PC known only after the posts",
         [&] {
             poll(C1);
         }},
        {"a PC moves to another group",
         [&] {
             poll(A3moved);
         }},
        {"a new message, polled 30 s later",
         [&] {
             clock.advanceSecs(30);
             post("2025/12/08 12:01:00", "総務", 3);
             clock.advanceSecs(30);
             poll(B1);
             poll(A3moved);
         }},
        {"a PC back after a gap",
         [&] {
             clock.advanceSecs(600);
             poll(A2);
         }},
        {"gaps enough to merge runs",
         [&] {
             for (int i = 0; i < 6; ++i) {
                 clock.advanceSecs(600);
                 poll(A1);
             }
         }},
        {"a message deleted",
         [&] {
             server.DeleteMsg(at("2025/12/08 12:00:30"), 2);
         }},
        {"the backup run drops the PCs unseen for a day",
         [&] {
             clock.advanceDays(1);
             clock.advanceSecs(60);
             poll(B1);
             server.backup();
         }},
    };
    for (const Step& step : steps) {
        step.change();
        const QStringList records = server.getFullMsgList(true);
        for (int twice = 0; twice < 2; ++twice) {
            const auto counts = server.deliveryCounts(records);
            ASSERT_EQ(counts.size(), std::size_t(records.size())) << step.name;
            for (qsizetype i = 0; i < records.size(); ++i) {
                const auto key = RecordFacts::of(records[i]);
                ASSERT_TRUE(key && counts[std::size_t(i)]) << step.name;
                const QString randam = records[i].section(u'\t', 7, 7);
                EXPECT_EQ(*counts[std::size_t(i)],
                          deliveryCounts(server.getDeliveryList(key->time, randam.toInt())))
                    << step.name << ", record " << randam.toStdString();
            }
        }
    }
}

TEST_F(DeliveryTracking, ADeletedMessageTakesItsAcksAlongAtTheNextSave) {
    poll(A1);
    post("2025/12/08 12:00:00", "", 1);
    post("2025/12/08 12:00:00", "", 2);
    server.ackMessage(at("2025/12/08 12:00:00"), 1, u(A1.mac), u(A1.host), u("u"));
    server.ackMessage(at("2025/12/08 12:00:00"), 2, u(A1.mac), u(A1.host), u("u"));
    ASSERT_TRUE(server.DeleteMsg(at("2025/12/08 12:00:00"), 1));
    server.saveDeliveries();
    const QStringList acks = text::readLines(server.deliveries().files().acks);
    ASSERT_EQ(acks.size(), 1);
    EXPECT_TRUE(acks[0].startsWith(u("2025/12/08 12:00:00\t2\t")));
}

TEST(DeliveryListText, IsReadBackAsWritten) {
    const QList<DeliveryEntry> entries{
        {u("00-AA"), u("PC01"), u("10.0.0.5"), u("山田"), u("営業"), std::nullopt, std::nullopt},
        {QString(), u("PC02"), QString(), QString(), QString(), at("2025/12/08 12:00:15"),
         at("2025/12/08 12:03:00")},
    };
    const QString text = deliveryListText(entries);
    EXPECT_TRUE(text.startsWith(u("macAddr=00-AA\r\nhostName=PC01\r\nipAddr=10.0.0.5\r\n"
                                  "sender=山田\r\ngroupName=営業\r\ndelivered=\r\nread=\r\n\r\n"
                                  "macAddr=\r\n")));
    EXPECT_TRUE(
        text.endsWith(u("delivered=2025/12/08 12:00:15\r\nread=2025/12/08 12:03:00\r\n\r\n")));
    EXPECT_EQ(parseDeliveryList(text), entries);
    EXPECT_EQ(deliveryCountsText(deliveryCounts(entries)), u("配信 1/2　既読 1"));
}

} // namespace

// A record another program appends to the data file arrives when the server finds it,
// whatever its date: a PC whose polls spanned that date before the record was there did not
// get it, a PC that came between its date and its arrival is of its audience, and a waiting
// PC that was given it got it.
TEST_F(DeliveryTracking, ARecordAnotherProgramAppendsArrivesWhenTheServerFindsIt) {
    const auto pollFrom = [this](const Pc& pc, DateTimeValue from) {
        server.getCheckMsgList(from, u(pc.group), u(pc.mac), u("10.0.0.5"), u(pc.host), u("u"));
    };
    pollFrom(A1, start); // 12:00:00
    clock.advanceSecs(30);
    pollFrom(A1, start); // 12:00:30
    clock.advanceSecs(30);
    const DateTimeValue a2First = clock.nowValue();
    pollFrom(A2, a2First); // 12:01:00, its first contact
    std::optional<WaitSelection> given;
    WaitRequest wait{a2First, u(A3.group), u(A3.mac), u("10.0.0.7"), u(A3.host), u("u"), {}};
    server.waitMessage(wait, 60, [&](const std::optional<WaitSelection>& s) { given = s; });
    ASSERT_FALSE(given) << "held: nothing to give yet";

    clock.advanceSecs(30); // 12:01:30: appended by hand, dated 12:00:15
    text::appendLine(dataFile(), message_request::recordLine(
                                     request(u("2025/12/08 12:00:15"), u("本文"), u("営業"), 9)));
    server.dataFileChanged();
    server.waits().process(WaitRegistry::SteadyClock::now());
    ASSERT_TRUE(given && given->records.size() == 1);

    clock.advanceSecs(30); // the next polls ask from their last ones: not given
    EXPECT_TRUE(server
                    .getCheckMsgList(at("2025/12/08 12:00:30"), u(A1.group), u(A1.mac),
                                     u("10.0.0.5"), u(A1.host), u("u"))
                    .isEmpty());
    pollFrom(A2, a2First + datetime::seconds(1));

    const QList<DeliveryEntry> list = server.getDeliveryList(at("2025/12/08 12:00:15"), 9);
    QStringList delivered, waiting;
    for (const DeliveryEntry& e : list)
        (e.delivered ? delivered : waiting) << e.hostName;
    EXPECT_EQ(waiting, (QStringList{u("PC-A1"), u("PC-A2")}));
    EXPECT_EQ(delivered, QStringList{u("PC-A3")});
}
