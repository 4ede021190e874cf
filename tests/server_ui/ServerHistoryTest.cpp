#include "common/RecordCodec.h"
#include "platform/dialogs/Dialogs.h"
#include "platform/text/TextFile.h"
#include "server/ui/ConnectionList.h"
#include "server/ui/ServerMsgList.h"
#include "tests/server/ServerFixture.h"
#include "tests/support/ScriptedDialogs.h"

#include <QApplication>
#include <QClipboard>
#include <QTest>
#include <gtest/gtest.h>

using namespace qelm;
using namespace qelm::server;
using test::u;
using Kind = ScriptedDialogs::Kind;

TEST(ConnectionList, ListsHostAndSenderOfEachPcInRegisterOrder) {
    struct Case {
        const char* name;
        QStringList lines;
        const char* expected;
    };
    const Case cases[] = {
        {"none", {}, ""},
        {"one PC",
         {u("00-11-22-33-44-55=dateTime=2025/12/08 12:00:00\r\nhostName=PC01\r\n"
            "macAddr=00-11-22-33-44-55\r\nipAddr=10.0.0.5\r\nsender=taro\r\n")},
         "接続一覧\r\nPC01 taro\r\n"},
        {"a PC without sender, a MAC text holding '='",
         {u("A=dateTime=2025/12/08 12:00:00\r\nhostName=PC02\r\n"),
          u("B=C=dateTime=2025/12/08 12:00:01\r\nhostName=PC03\r\nsender=山田\r\n")},
         "接続一覧\r\nPC02 \r\nPC03 山田\r\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(connectionListText(c.lines), u(c.expected)) << c.name;
}

namespace {

// The operator's history window over a core whose files lie in a temporary folder.
class ServerHistoryTest : public ::testing::Test, protected test::ServerFixture {
protected:
    // The data file exists from the start-up's first backup on.
    ServerHistoryTest() { test::writeBytes(dataFile(), {}); }
    void add(const char* time, qint32 randam, const QStringList& overrides = {}) {
        server.registMessage(
            request(u(time), u("本文%1").arg(randam), u("営業"), randam, overrides));
    }
    void poll(const char* mac, const char* host, const char* sender) {
        server.getCheckMsgList(clock.nowValue(), QString(), u(mac), u("10.0.0.5"), u(host),
                               u(sender));
    }
    std::unique_ptr<Tfm_msgList> open() {
        auto window = std::make_unique<Tfm_msgList>(server, dialogs, nullptr,
                                                    AlertWindowManager::TimeSource::Manual);
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        return window;
    }

    ScriptedDialogs dialogs;
};

} // namespace

TEST_F(ServerHistoryTest, ShowsEveryMessageUpToNowNewestFirstWithTheConnectionCount) {
    add("2025/12/08 10:00:00", 1);
    add("2025/12/08 11:30:00", 2);
    add("2025/12/08 12:30:00", 3); // not yet due
    add("2025/12/07 09:00:00", 4, {u("groupName=全グループ")});
    poll("00-11-22-33-44-55", "PC01", "taro");
    auto window = open();

    EXPECT_EQ(window->windowTitle(), u("メッセージ履歴"));
    ASSERT_EQ(window->records().size(), 3);
    QStringList randams;
    for (const QString& record : window->records())
        randams << csvValue(record, field::Randam);
    EXPECT_EQ(randams, (QStringList{u("2"), u("1"), u("4")}));
    EXPECT_EQ(window->grid().rowText(0), serverDisplayLine(window->records()[0]));
    EXPECT_EQ(window->counterLabel().text(), u("0001/0003"));
    EXPECT_EQ(window->lb_connctCnt().text(), u("接続数：1"));

    // The count is a snapshot of the last refill.
    poll("00-11-22-33-44-66", "PC02", "hanako");
    EXPECT_EQ(window->lb_connctCnt().text(), u("接続数：1"));
    QTest::mouseClick(&window->updateButton(), Qt::LeftButton);
    EXPECT_EQ(window->lb_connctCnt().text(), u("接続数：2"));
    clock.advanceSecs(3600); // the third message is due, both PCs are gone at the sweep
    server.sweepActivePcList();
    window->refill();
    EXPECT_EQ(window->records().size(), 4);
    EXPECT_EQ(window->lb_connctCnt().text(), u("接続数：0"));
}

TEST_F(ServerHistoryTest, AnEmptyDataFileShowsOneEmptyRowAndStillCountsPcs) {
    poll("00-11-22-33-44-55", "PC01", "taro");
    auto window = open();
    EXPECT_EQ(window->grid().rowCount(), 1);
    EXPECT_EQ(window->counterLabel().text(), u("0001/0001"));
    EXPECT_EQ(window->lb_connctCnt().text(), u("接続数：1"));
}

TEST_F(ServerHistoryTest, DeletesAnyMessageOnlyAfterYes) {
    add("2025/12/08 10:00:00", 1);
    add("2025/12/08 11:00:00", 2, {u("macAddr=AA-BB-CC-DD-EE-FF")}); // another PC's message
    add("2025/12/08 11:30:00", 3);
    auto window = open();
    window->grid().setCurrentRow(1);
    const QByteArray before = test::readBytes(dataFile());

    dialogs.answer({false});
    QTest::keyClick(&window->grid(), Qt::Key_Delete);
    EXPECT_EQ(dialogs.texts(Kind::Question), QStringList{u("削除しますか？")});
    EXPECT_EQ(test::readBytes(dataFile()), before);

    dialogs.answer({true});
    QTest::keyClick(&window->grid(), Qt::Key_Delete);
    const QStringList left = server.getFullMsgList(false);
    ASSERT_EQ(left.size(), 2);
    for (const QString& record : left)
        EXPECT_NE(csvValue(record, field::Randam), u("2"));
    EXPECT_EQ(window->records().size(), 2);
    EXPECT_EQ(window->counterLabel().text(), u("0002/0002"));
    EXPECT_TRUE(dialogs.texts(Kind::Error).isEmpty());
}

TEST_F(ServerHistoryTest, ARecordDeletedMeanwhileLeavesTheGridAsItIs) {
    add("2025/12/08 10:00:00", 1);
    add("2025/12/08 11:00:00", 2);
    auto window = open();
    server.DeleteMsg(datetime::parse(u("2025/12/08 11:00:00")), 2); // by a client
    dialogs.answer({true});
    QTest::keyClick(&window->grid(), Qt::Key_Delete);
    EXPECT_EQ(window->records().size(), 2);
    EXPECT_EQ(server.getFullMsgList(false).size(), 1);
}

TEST_F(ServerHistoryTest, AlertsStaySevenSecondsWhateverTheIcon) {
    add("2025/12/08 10:00:00", 1, {u("level=0")});
    add("2025/12/08 11:00:00", 2, {u("level=13"), u("keyword=K")});
    auto window = open();
    window->grid().setCurrentRow(0);
    QTest::keyClick(&window->grid(), Qt::Key_Return);
    window->grid().setCurrentRow(1);
    QTest::keyClick(&window->grid(), Qt::Key_Return);

    const QList<AlertWindow*> alerts = window->alertManager().windows();
    ASSERT_EQ(alerts.size(), 2);
    EXPECT_EQ(alerts[0]->currentMessage().caption,
              u("[営業] K\u30002025/12/08 11:00:00\u3000山田"));
    EXPECT_EQ(alerts[0]->currentMessage().imageIndex, 13);
    EXPECT_EQ(alerts[1]->currentMessage().imageIndex, 0);
    for (const AlertWindow* alert : alerts)
        EXPECT_EQ(alert->timing().displayTime, 7000);
}

TEST_F(ServerHistoryTest, ConnectionListButtonShowsThePcsOrSaysThereAreNone) {
    auto window = open();
    QTest::mouseClick(&window->bt_ActList(), Qt::LeftButton);
    poll("00-11-22-33-44-55", "PC01", "taro");
    QTest::mouseClick(&window->bt_ActList(), Qt::LeftButton);
    EXPECT_EQ(dialogs.texts(Kind::Information),
              (QStringList{u("接続している利用者はいません。"), u("接続一覧\r\nPC01 taro\r\n")}));
    EXPECT_EQ(window->bt_ActList().text(), u("接続一覧"));
}

namespace {

// The history window with delivery counts: two PCs of the messages' group are known.
class ServerDeliveryWindowTest : public ServerHistoryTest {
protected:
    void pollFromStart(const char* mac, const char* host) {
        server.getCheckMsgList(0, u("営業"), u(mac), u("10.0.0.5"), u(host), u("u ") + u(host));
    }
    void knownPcsAndOneMessage() {
        pollFromStart("00-00-00-00-00-01", "PC01");
        pollFromStart("00-00-00-00-00-02", "PC02");
        clock.advanceSecs(10);
        add("2025/12/08 12:00:05", 1);
        clock.advanceSecs(10);
        pollFromStart("00-00-00-00-00-01", "PC01");
    }
    QStringList column(const QTableWidget& table, int c) {
        QStringList out;
        for (int row = 0; row < table.rowCount(); ++row)
            out << table.item(row, c)->text();
        return out;
    }
};

} // namespace

TEST_F(ServerDeliveryWindowTest, RowsShowTheirCountsRefreshedWithTheList) {
    knownPcsAndOneMessage();
    auto window = open();
    EXPECT_EQ(window->grid().rowNote(0), u("配信 1/2\u3000既読 0"));
    EXPECT_FALSE(window->grid().noteRect(0).isEmpty());

    server.ackMessage(datetime::parse(u("2025/12/08 12:00:05")), 1, u("00-00-00-00-00-02"),
                      u("PC02"), u("u"));
    EXPECT_EQ(window->grid().rowNote(0), u("配信 1/2\u3000既読 0"));
    QTest::mouseClick(&window->updateButton(), Qt::LeftButton);
    EXPECT_EQ(window->grid().rowNote(0), u("配信 2/2\u3000既読 1"));
}

TEST_F(ServerDeliveryWindowTest, TheRowMenuOpensTheAudienceListWithUpdateAndCopy) {
    knownPcsAndOneMessage();
    auto window = open();
    QTest::keyClick(&window->grid(), Qt::Key_Menu);
    ASSERT_TRUE(window->deliveryNotes().rowMenu().isVisible());
    EXPECT_EQ(window->deliveryNotes().deliveryStatusItem().text(), u("配信状況"));
    window->deliveryNotes().deliveryStatusItem().trigger();

    DeliveryStatusWindow& list = window->deliveryNotes().deliveryStatusWindow();
    ASSERT_TRUE(list.isVisible());
    EXPECT_EQ(list.windowTitle(), u("配信状況"));
    EXPECT_EQ(column(list.table(), 0), (QStringList{u("PC02"), u("PC01")}));
    EXPECT_EQ(column(list.table(), 3), (QStringList{QString(), u("2025/12/08 12:00:10")}));
    EXPECT_EQ(list.countLabel().text(), u("配信 1/2\u3000既読 0"));

    pollFromStart("00-00-00-00-00-02", "PC02");
    QTest::mouseClick(&list.updateButton(), Qt::LeftButton);
    EXPECT_EQ(list.countLabel().text(), u("配信 2/2\u3000既読 0"));

    QTest::mouseClick(&list.copyButton(), Qt::LeftButton);
    const QString copied = QApplication::clipboard()->text();
    EXPECT_TRUE(copied.startsWith(window->grid().rowText(0).section(u'\t', 0, 0) + u("\r\n") +
                                  u("ホスト名\t利用者\tグループ\t配信日時\t既読日時\r\n")));
    EXPECT_TRUE(copied.endsWith(u("\r\n配信 2/2\u3000既読 0\r\n")));
    EXPECT_TRUE(dialogs.texts(Kind::Error).isEmpty());
}

TEST_F(ServerDeliveryWindowTest, ADoubleClickOnTheCountsOpensTheListAndStillShowsTheAlerts) {
    knownPcsAndOneMessage();
    auto window = open();
    const QPoint onCounts = window->grid().noteRect(0).center();
    QTest::mouseDClick(window->grid().viewport(), Qt::LeftButton, {}, onCounts);
    EXPECT_TRUE(window->deliveryNotes().deliveryStatusWindow().isVisible());
    EXPECT_EQ(window->deliveryNotes().deliveryStatusWindow().table().rowCount(), 2);
    // Elsewhere on the row a double click does what it always did: alerts, no list.
    window->deliveryNotes().deliveryStatusWindow().hide();
    QTest::mouseDClick(window->grid().viewport(), Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_FALSE(window->deliveryNotes().deliveryStatusWindow().isVisible());
    EXPECT_FALSE(window->alertManager().windows().isEmpty());
}

TEST_F(ServerDeliveryWindowTest, AMessageDeletedMeanwhileIsReportedInTheList) {
    knownPcsAndOneMessage();
    auto window = open();
    server.DeleteMsg(datetime::parse(u("2025/12/08 12:00:05")), 1);
    window->deliveryNotes().showDeliveryStatus(0);
    EXPECT_EQ(window->deliveryNotes().deliveryStatusWindow().table().rowCount(), 0);
    EXPECT_EQ(dialogs.texts(Kind::Error),
              QStringList{
                  u("no message of 2025/12/08 12:00:05 with randam 1 in the data or backup file")});
}
