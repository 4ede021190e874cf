#include "client/core/MessageAlerts.h"
#include "client/ui/ClientMsgList.h"
#include "client/ui/ClientSendMsg.h"
#include "common/RecordCodec.h"
#include "platform/dialogs/Dialogs.h"
#include "platform/text/TextFile.h"
#include "tests/support/ScriptedDialogs.h"
#include "tests/support/TcpRelay.h"
#include "tests/ui/ClientFixture.h"

#include <QTest>
#include <gtest/gtest.h>

using namespace qelm;
using test::u;
using Kind = ScriptedDialogs::Kind;

namespace {

const QString kMacA = QStringLiteral("00-1A-2B-3C-4D-5E");
const QString kMacB = QStringLiteral("00-AA-BB-CC-DD-EE");

// A server and two client PCs, each with its history and send windows as the program
// wires them: a send refills the sender's history.
class ClientWindowsTest : public ::testing::Test {
protected:
    ClientWindowsTest(const QByteArray& clientSettings = {})
        : a(u("PC01"), kMacA, server.port(), clientSettings)
        , b(u("PC02"), kMacB, server.port()) {
        sendA.setHistoryRefill([this] { historyA.refillAfterSend(); });
    }

    // Types the message into A's send window and sends it, answering the question Yes.
    void send(const QString& message, const QString& sender = u("山田")) {
        sendA.mm_msg().setPlainText(message);
        sendA.ed_sender().setText(sender);
        dialogsA.answer({true});
        QTest::mouseClick(&sendA.bt_sendMsg(), Qt::LeftButton);
    }
    static int rowOf(HistoryWindow& history, const QString& textPart) {
        for (int i = 0; i < history.records().size(); ++i)
            if (history.records()[i].contains(textPart))
                return i;
        return -1;
    }

    test::TestServer server;
    test::TestClient a;
    test::TestClient b;
    ScriptedDialogs dialogsA;
    ScriptedDialogs dialogsB;
    Tfm_msgList historyA{a.logic, dialogsA, nullptr, AlertWindowManager::TimeSource::Manual};
    Tfm_msgList historyB{b.logic, dialogsB, nullptr, AlertWindowManager::TimeSource::Manual};
    Tfm_sendMsg2 sendA{a.logic, dialogsA};
};

class KeywordClientWindowsTest : public ClientWindowsTest {
protected:
    KeywordClientWindowsTest()
        : ClientWindowsTest("Keyword=A\fB\n") {}
};

} // namespace

TEST_F(ClientWindowsTest, ATwoLineMessageReachesTheOtherPcAndOnlyItsSenderCanDeleteIt) {
    const DateTimeValue before = SystemClock::instance().nowValue() - datetime::seconds(2);
    sendA.lv_icon().selectIcon(5);
    send(u("一行目\n二行目\n\n  "));

    // Arrives at B as an alert of two lines.
    const auto polled = b.logic.getCheckMsgList(before, b.logic.cc_GroupName, kMacB, u("10.0.0.6"),
                                                u("PC02"), u("taro"));
    ASSERT_TRUE(polled.has_value());
    ASSERT_EQ(polled->size(), 1);
    const auto alert = messageAlert(polled->front());
    ASSERT_TRUE(alert.has_value());
    EXPECT_EQ(alert->text, u("一行目\r\n二行目"));
    EXPECT_EQ(alert->image, 5);
    EXPECT_TRUE(alert->caption.startsWith(u("[営業] \u3000")));
    EXPECT_TRUE(alert->caption.endsWith(u("\u3000山田")));

    // Listed in both histories; A's was refilled by the send itself.
    ASSERT_EQ(historyA.records().size(), 1);
    EXPECT_EQ(historyA.grid().rowText(0).section(u("\r\n\t"), 1), u("一行目\r\n二行目"));
    historyB.bt_updateClick();
    ASSERT_EQ(historyB.records().size(), 1);

    // B may not delete it: nothing is asked, nothing happens.
    QTest::keyClick(&historyB.grid(), Qt::Key_Delete);
    EXPECT_TRUE(dialogsB.shown().isEmpty());
    EXPECT_EQ(server.records().size(), 1);

    // A may, after the question.
    dialogsA.clear();
    dialogsA.answer({true});
    QTest::keyClick(&historyA.grid(), Qt::Key_Delete);
    EXPECT_EQ(dialogsA.texts(Kind::Question), QStringList{u("削除しますか？")});
    EXPECT_TRUE(server.records().isEmpty());
    EXPECT_EQ(historyA.grid().recordCount(), 0);
    historyB.bt_updateClick();
    EXPECT_EQ(historyB.grid().recordCount(), 0);
}

TEST_F(ClientWindowsTest, ASendIsLoggedRemembersTheSenderAndKeepsTheWindowFilled) {
    send(u("お知らせ\n明日"), u("佐藤"));
    EXPECT_EQ(dialogsA.texts(Kind::Question), QStringList{u("送信して良いですか？")});
    EXPECT_EQ(a.logMessages().last(), u("send: お知らせ\f明日"));
    EXPECT_EQ(sendA.mm_msg().toPlainText(), u("お知らせ\n明日"));
    EXPECT_EQ(sendA.ed_sender().text(), u("佐藤"));

    // The sender survives a restart of the client: the next send window offers it.
    const auto restarted = a.restartedLogic();
    EXPECT_EQ(restarted->cc_sender, u("佐藤"));
    Tfm_sendMsg2 afterRestart(*restarted, dialogsA);
    EXPECT_EQ(afterRestart.ed_sender().text(), u("佐藤"));
}

TEST_F(ClientWindowsTest, MissingInputOrANoSendsNothing) {
    const auto click = [&](const QString& message, const QString& sender) {
        sendA.mm_msg().setPlainText(message);
        sendA.ed_sender().setText(sender);
        QTest::mouseClick(&sendA.bt_sendMsg(), Qt::LeftButton);
    };
    click(QString(), QString());
    click(u("本文"), QString());
    dialogsA.answer({false});
    click(u("本文"), u("山田"));

    EXPECT_EQ(dialogsA.texts(Kind::Information),
              (QStringList{u("メッセージを入力してください。"), u("送信者を入力してください。")}));
    EXPECT_TRUE(server.records().isEmpty());
    EXPECT_FALSE(a.logMessages().join(u'|').contains(u("send: ")));
}

TEST_F(ClientWindowsTest, TheSendWindowOffersAllGroupsAndTheOwnGroupAndAllIcons) {
    EXPECT_EQ(sendA.windowTitle(), u("メッセージ送信"));
    ASSERT_EQ(sendA.lb_grp().count(), 2);
    EXPECT_EQ(sendA.lb_grp().item(0)->text(), u("全グループ"));
    EXPECT_EQ(sendA.lb_grp().item(1)->text(), u("営業"));
    EXPECT_EQ(sendA.lb_grp().currentRow(), 1);
    EXPECT_EQ(sendA.lv_icon().count(), 16);
    EXPECT_EQ(sendA.lv_icon().selectedIcon(), 0);
    EXPECT_EQ(sendA.mm_msg().geometry(), QRect(94, 17, 371, 88));
    EXPECT_EQ(sendA.bt_sendMsg().geometry(), QRect(344, 205, 121, 70));

    QList<QWidget*> chain;
    QWidget* w = &sendA.mm_msg();
    const QList<QWidget*> controls{&sendA.mm_msg(),  &sendA.lb_grp(),    &sendA.cb_keyword(),
                                   &sendA.lv_icon(), &sendA.ed_sender(), &sendA.bt_sendMsg()};
    do {
        if (controls.contains(w))
            chain << w;
        w = w->nextInFocusChain();
    } while (w != &sendA.mm_msg() && chain.size() < controls.size());
    EXPECT_EQ(chain, controls);
}

TEST_F(KeywordClientWindowsTest, GroupKeywordAndIconChoicesShapeTheStoredMessage) {
    EXPECT_EQ(sendA.cb_keyword().count(), 2);
    EXPECT_EQ(sendA.cb_keyword().itemText(1), u("B"));
    EXPECT_EQ(sendA.cb_keyword().currentText(), QString()); // no keyword taken by itself

    struct Case {
        int groupRow;
        const char* keyword;
        int icon;
        const char *group, *storedKeyword, *level;
    };
    const Case cases[] = {
        {0, "A", 2, "全グループ", "", "2"},
        {1, "", 0, "営業", "", "0"},
        {1, "B", 13, "営業", "B", "13"},
        {1, "B", -1, "営業", "B", "-1"},
    };
    for (const Case& c : cases) {
        sendA.lb_grp().setCurrentRow(c.groupRow);
        sendA.cb_keyword().setEditText(u(c.keyword));
        sendA.lv_icon().selectIcon(c.icon);
        const QString text = u("case %1").arg(c.icon);
        send(text);
        QString record;
        for (const QString& r : server.records())
            if (csvValue(r, field::MessageText) == text)
                record = r;
        ASSERT_FALSE(record.isEmpty()) << c.icon;
        EXPECT_EQ(csvValue(record, field::GroupName), u(c.group)) << c.icon;
        EXPECT_EQ(csvValue(record, field::Keyword), u(c.storedKeyword)) << c.icon;
        EXPECT_EQ(csvValue(record, field::Level), u(c.level)) << c.icon;
        EXPECT_EQ(csvValue(record, field::MacAddr), kMacA);
        EXPECT_EQ(csvValue(record, field::PcName), u("PC01"));
    }
}

TEST_F(ClientWindowsTest, WithoutAnOwnGroupTheMessageHasNeitherGroupNorKeyword) {
    a.logic.cc_GroupName.clear();
    sendA.FormShow();
    EXPECT_EQ(sendA.lb_grp().item(1)->text(), QString());
    sendA.cb_keyword().setEditText(u("K"));
    send(u("no group"));
    const QStringList records = server.records();
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(csvValue(records[0], field::GroupName), QString());
    EXPECT_EQ(csvValue(records[0], field::Keyword), QString());
}

TEST_F(ClientWindowsTest, WhileTheServerIsTakenToBeUnreachableTheHistoryIsEmpty) {
    send(u("本文"));
    ASSERT_EQ(historyB.records().size(), 0); // filled before the send
    historyB.bt_updateClick();
    ASSERT_EQ(historyB.records().size(), 1);
    b.logic.networkError = true;
    historyB.bt_updateClick();
    EXPECT_EQ(historyB.grid().rowCount(), 1);
    EXPECT_EQ(historyB.grid().rowText(0), QString());
    EXPECT_EQ(historyB.counterLabel().text(), u("0001/0001"));
}

TEST_F(KeywordClientWindowsTest, TheHistoryShowsAndAlertsKeywordMessagesTheFilterHides) {
    sendA.cb_keyword().setEditText(u("C")); // not one of the keywords A follows
    send(u("keyword C"));
    historyA.bt_updateClick();
    ASSERT_EQ(historyA.records().size(), 1);
    EXPECT_FALSE(passesKeywordFilter(historyA.records()[0], keywordList(a.logic.cc_Keyword)));
    QTest::keyClick(&historyA.grid(), Qt::Key_Return);
    const QList<AlertWindow*> alerts = historyA.alertManager().windows();
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_EQ(alerts[0]->currentMessage().text, u("keyword C"));
    EXPECT_EQ(alerts[0]->timing().displayTime, 7000);
}

TEST_F(ClientWindowsTest, RowsSentFromThisPcShowHowFarTheyGotAndOpenTheAudienceList) {
    // Both PCs are known to the server (they polled) before A sends.
    const DateTimeValue before = SystemClock::instance().nowValue() - datetime::seconds(2);
    const auto pollB = [&] {
        return b.logic.getCheckMsgList(before, b.logic.cc_GroupName, kMacB, u("10.0.0.6"),
                                       u("PC02"), u("taro"));
    };
    ASSERT_TRUE(a.logic.getCheckMsgList(before, a.logic.cc_GroupName, kMacA, u("10.0.0.5"),
                                        u("PC01"), u("山田")));
    ASSERT_TRUE(pollB());
    send(u("配信のテスト"));
    const auto got = pollB();
    ASSERT_TRUE(got && got->size() == 1);
    const std::optional<MessageKey> key = recordKey(got->front());
    ASSERT_TRUE(key);
    RemoteCalls calls(b.connection);
    ASSERT_EQ(calls.ackMessage(*key, {u("PC02"), u("10.0.0.6"), kMacB}, u("taro")), true);

    historyA.bt_updateClick();
    historyB.bt_updateClick();
    EXPECT_EQ(historyA.grid().rowNote(0), u("配信 1/2\u3000既読 1"));
    EXPECT_EQ(historyB.grid().rowNote(0), QString()) << "not sent from B";

    // The row menu's 配信状況 lists the PC not reached first.
    QTest::keyClick(&historyA.grid(), Qt::Key_Menu);
    DeliveryNotes& notes = historyA.deliveryNotes();
    ASSERT_TRUE(notes.rowMenu().isVisible());
    notes.rowMenu().hide();
    notes.deliveryStatusItem().trigger();
    DeliveryStatusWindow& list = notes.deliveryStatusWindow();
    ASSERT_TRUE(list.isVisible());
    ASSERT_EQ(list.table().rowCount(), 2);
    EXPECT_EQ(list.table().item(0, 0)->text(), u("PC01"));
    EXPECT_EQ(list.table().item(1, 0)->text(), u("PC02"));
    EXPECT_FALSE(list.table().item(1, 4)->text().isEmpty()) << "read";
    EXPECT_EQ(list.countLabel().text(), u("配信 1/2\u3000既読 1"));
    EXPECT_TRUE(dialogsA.texts(Kind::Error).isEmpty());

    // B's row has no counts, so no menu and no list.
    QTest::keyClick(&historyB.grid(), Qt::Key_Menu);
    EXPECT_FALSE(historyB.deliveryNotes().rowMenu().isVisible());
    historyB.deliveryNotes().showDeliveryStatus(0);
    EXPECT_FALSE(historyB.deliveryNotes().deliveryStatusWindow().isVisible());

    // While the server is taken to be unreachable, no counts are asked for.
    a.logic.networkError = true;
    historyA.bt_updateClick();
    EXPECT_EQ(historyA.grid().recordCount(), 0);
    EXPECT_EQ(historyA.grid().rowNote(0), QString());
}

// The history asks how far the rows sent from this PC got in one call for all of them; a
// server without that call (404) is asked message by message, with the same counts.
TEST_F(ClientWindowsTest, TheHistoryAsksTheCountsOfItsRowsInOneCallOrOfAnOlderServerOneByOne) {
    const DateTimeValue before = SystemClock::instance().nowValue() - datetime::seconds(2);
    ASSERT_TRUE(b.logic.getCheckMsgList(before, b.logic.cc_GroupName, kMacB, u("10.0.0.6"),
                                        u("PC02"), u("taro")));
    send(u("一通目"));
    send(u("二通目"));
    ASSERT_TRUE(b.logic.getCheckMsgList(before, b.logic.cc_GroupName, kMacB, u("10.0.0.6"),
                                        u("PC02"), u("taro")));
    struct Case {
        const char* what;
        bool olderServer;
        int countCalls, listCalls;
    };
    for (const Case& c : {Case{"counts call", false, 1, 0}, Case{"older server", true, 1, 2}}) {
        test::TcpRelay relay(server.port());
        if (c.olderServer)
            relay.answerNotFound("getDeliveryCounts");
        // PC A again, through the relay.
        test::TestClient viaRelay(u("PC01"), kMacA, relay.port());
        ScriptedDialogs dialogs;
        Tfm_msgList history{viaRelay.logic, dialogs, nullptr,
                            AlertWindowManager::TimeSource::Manual};
        ASSERT_EQ(history.grid().recordCount(), 2) << c.what;
        for (int row = 0; row < 2; ++row)
            EXPECT_EQ(history.grid().rowNote(row), u("配信 1/1\u3000既読 0")) << c.what << row;
        EXPECT_EQ(relay.requests("getDeliveryCounts"), c.countCalls) << c.what;
        EXPECT_EQ(relay.requests("getDeliveryList"), c.listCalls) << c.what;
    }
}
