#include "platform/text/TextFile.h"
#include "tests/server/ServerFixture.h"

#include <gtest/gtest.h>

using namespace qelm;
using test::u;

namespace {

class ActivePcTest : public ::testing::Test, protected test::ServerFixture {
protected:
    void SetUp() override { text::ensureExists(dataFile()); }
    void poll(const char* mac, const char* sender = "taro", const char* host = "PC01") {
        server.getCheckMsgList(0, QString(), u(mac), u("10.0.0.5"), u(host), u(sender));
    }
    QStringList logMessages() {
        QStringList out;
        if (text::exists(logFile()))
            for (const QString& line : text::readLines(logFile()))
                out << line.section(u'\t', 1);
        return out;
    }
    QStringList macs() {
        QStringList out;
        for (const QString& line : server.activePcList())
            out << line.section(u'=', 0, 0);
        return out;
    }
};

} // namespace

TEST_F(ActivePcTest, FirstPollRegistersAndLogsOneConnectionStart) {
    poll("00-11-22-33-44-55");
    clock.advanceSecs(30);
    poll("00-11-22-33-44-55");
    EXPECT_EQ(logMessages(),
              QStringList{u("PC01\t10.0.0.5\t00-11-22-33-44-55\ttaro Connection Start")});
    EXPECT_EQ(server.activePcListText(),
              u("00-11-22-33-44-55=dateTime=2025/12/08 12:00:30\r\nhostName=PC01\r\n"
                "macAddr=00-11-22-33-44-55\r\nipAddr=10.0.0.5\r\nsender=taro\r\n\r\n"));
}

// Made-up PCs poll once and go; a real PC polls again and again. A full register therefore
// ends the PC whose last poll is oldest to let a new one in, and logs it as a sweep would.
TEST_F(ActivePcTest, AFullRegisterEndsThePcThatPolledLongestAgoToLetANewOneIn) {
    ServerSettings s = server.settings();
    s.sc_maxPcs = 2;
    server.setSettings(s);
    for (const char* mac : {"M1", "M2", "M1", "M3", "M1"}) {
        poll(mac, mac);
        clock.advanceSecs(1);
    }
    EXPECT_EQ(macs(), (QStringList{u("M1"), u("M3")}));
    EXPECT_EQ(logMessages(), (QStringList{u("PC01\t10.0.0.5\tM1\tM1 Connection Start"),
                                          u("PC01\t10.0.0.5\tM2\tM2 Connection Start"),
                                          u("PC01\t10.0.0.5\tM2\tM2 Connection End"),
                                          u("PC01\t10.0.0.5\tM3\tM3 Connection Start")}));
    // A place freed by the sweep is taken without ending anyone.
    clock.advanceSecs(61);
    poll("M3", "M3");
    server.sweepActivePcList();
    poll("M4", "M4");
    EXPECT_EQ(macs(), (QStringList{u("M3"), u("M4")}));
    EXPECT_EQ(logMessages().mid(4), (QStringList{u("PC01\t10.0.0.5\tM1\tM1 Connection End"),
                                                 u("PC01\t10.0.0.5\tM4\tM4 Connection Start")}));
}

// New PCs of one address, and PCs of it coming back within the hour after they ended, enter
// the register (with their connection line) only within newPcsPerHour; beyond they are
// answered but not registered. Other addresses, and PCs back after an hour, are not held up.
TEST_F(ActivePcTest, PcsComingAndGoingAgainAreCountedAgainstTheirAddressesHour) {
    ServerSettings s = server.settings();
    s.sc_newPcsPerHour = 3;
    server.setSettings(s);
    const auto pollFrom = [this](const char* mac, const char* address) {
        return server.getCheckMsgList(0, QString(), u(mac), u("10.0.0.5"), u("PC01"), u("taro"),
                                      u(address));
    };
    for (const char* mac : {"F1", "F2"})
        pollFrom(mac, "10.9.9.9");
    clock.advanceSecs(61);
    server.sweepActivePcList();
    for (const char* mac : {"F1", "F2", "F3"})
        pollFrom(mac, "10.9.9.9");
    pollFrom("R1", "10.0.0.5");
    EXPECT_EQ(macs(), (QStringList{u("F1"), u("R1")}));
    const QStringList started = logMessages().filter(u("Connection Start"));
    EXPECT_EQ(started.size(), 4) << started.join(QStringLiteral("\n")).toStdString();

    // An hour after they ended, they are back as ever.
    clock.advanceSecs(3600);
    server.sweepActivePcList();
    pollFrom("F2", "10.9.9.9");
    EXPECT_EQ(macs(), (QStringList{u("F2")}));
}

TEST_F(ActivePcTest, EntriesLeaveOutEmptyValuesAndShareEmptyOrCaseFoldedNames) {
    poll("", "");
    poll("aa-bb-cc-dd-ee-ff", "");
    poll("AA-BB-CC-DD-EE-FF", "hanako", "PC02");
    EXPECT_EQ(macs(), (QStringList{QString(), u("AA-BB-CC-DD-EE-FF")}));
    EXPECT_EQ(server.activePcList().value(0),
              u("=dateTime=2025/12/08 12:00:00\r\nhostName=PC01\r\nipAddr=10.0.0.5\r\n"));
    EXPECT_EQ(logMessages(),
              (QStringList{u("PC01\t10.0.0.5\t\t Connection Start"),
                           u("PC01\t10.0.0.5\taa-bb-cc-dd-ee-ff\t Connection Start")}));
}

TEST_F(ActivePcTest, SweepDropsPcsSilentForMoreThanAMinute) {
    poll("A");
    clock.advanceSecs(2);
    poll("B");
    clock.advanceSecs(59); // A polled 61 s ago, B 59 s ago
    server.sweepActivePcList();
    EXPECT_EQ(macs(), QStringList{u("B")});
    EXPECT_EQ(logMessages().value(2), u("PC01\t10.0.0.5\tA\ttaro Connection End"));
    EXPECT_EQ(logMessages().size(), 3);
}

TEST_F(ActivePcTest, PositionsAreKeptAndReturningPcsAreAppended) {
    poll("A");
    poll("B");
    poll("C");
    clock.advanceSecs(30);
    poll("A");
    EXPECT_EQ(macs(), (QStringList{u("A"), u("B"), u("C")}));
    clock.advanceSecs(45); // B and C are 75 s old, A 45 s
    server.sweepActivePcList();
    poll("B");
    EXPECT_EQ(macs(), (QStringList{u("A"), u("B")}));
    poll("C");
    poll("a");
    EXPECT_EQ(macs(), (QStringList{u("a"), u("B"), u("C")}));
    EXPECT_EQ(logMessages().count(u("PC01\t10.0.0.5\tB\ttaro Connection Start")), 2);
}

TEST_F(ActivePcTest, ReadingTheRegisterChangesNothing) {
    EXPECT_EQ(server.activePcListText(), QString());
    poll("A");
    for (int i = 0; i < 3; ++i)
        server.activePcListText();
    poll("A");
    EXPECT_EQ(logMessages().size(), 1);
}
