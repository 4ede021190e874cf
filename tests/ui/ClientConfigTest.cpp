#include "client/ui/ClientConfig.h"

#include "platform/dialogs/Dialogs.h"
#include "tests/support/ScriptedDialogs.h"
#include "tests/ui/ClientFixture.h"

#include <QTest>
#include <gtest/gtest.h>

using namespace qelm;
using test::u;
using Kind = ScriptedDialogs::Kind;

namespace {

// A client whose settings window is open, with a server that names two groups, one of
// them quoted because it holds a blank.
class ClientConfigTest : public ::testing::Test {
protected:
    ClientConfigTest() {
        window.show();
        iniBefore = test::readBytes(client.iniPath());
    }
    void ok() { QTest::mouseClick(&window.bt_OK(), Qt::LeftButton); }
    QString serverText(quint16 port) const { return u("[127.0.0.1/%1]").arg(port); }

    test::TestServer server{"groupName=\"Group A\"\tB\n"};
    test::TestClient client{u("PC01"), u("00-1A-2B-3C-4D-5E"), server.port(),
                            "CheckInterval=60\nKeyword=A\fB\nsender=山田\n"};
    ScriptedDialogs dialogs;
    Tfm_config2 window{client.logic, dialogs};
    QByteArray iniBefore;
};

} // namespace

TEST_F(ClientConfigTest, ShowsTheSettingsAndTheServersGroups) {
    EXPECT_EQ(window.windowTitle(), u("設定 V1.2"));
    EXPECT_EQ(window.fields(),
              (ClientConfigFields{u("127.0.0.1"), QString::number(server.port()), u("60"),
                                  client.logPath(), u("30"), u("営業"), u("山田"), u("A\nB")}));
    ASSERT_EQ(window.ed_groupName().count(), 2);
    EXPECT_EQ(window.ed_groupName().itemText(0), u("Group A"));
    EXPECT_EQ(window.ed_groupName().itemText(1), u("B"));
    EXPECT_EQ(window.ed_Port().count(), 10);
    EXPECT_EQ(window.ed_Port().itemText(9), u("8079"));
    EXPECT_FALSE(window.ed_checkInterval().isEnabled());
    EXPECT_FALSE(window.ed_LogFileName().isEnabled());
    EXPECT_FALSE(window.ed_LogDeleteDays().isEnabled());
    EXPECT_TRUE(window.ed_groupName().isEditable());
    // The server's settings window spells its button the same.
    EXPECT_EQ(window.bt_Cancel().text(), u("キャンセル"));

    const QList<QWidget*> order{
        &window.ed_HostName(),    &window.ed_Port(),          &window.ed_checkInterval(),
        &window.ed_LogFileName(), &window.ed_LogDeleteDays(), &window.bt_OK(),
        &window.bt_Cancel(),      &window.ed_sender(),        &window.ed_groupName(),
        &window.mm_Keyword(),     &window.cb_alertStyle(),    &window.bt_startup()};
    QList<QWidget*> chain;
    QWidget* w = order.front();
    do {
        if (order.contains(w))
            chain << w;
        w = w->nextInFocusChain();
    } while (w != order.front() && chain.size() < order.size());
    EXPECT_EQ(chain, order);
}

TEST_F(ClientConfigTest, TheAlertStyleIsChosenFromThreeAndStoredOnlyOnceChosen) {
    QStringList items;
    for (int i = 0; i < window.cb_alertStyle().count(); ++i)
        items << window.cb_alertStyle().itemText(i);
    EXPECT_EQ(items, (QStringList{u("自動"), u("ウィンドウ"), u("デスクトップ通知")}));
    EXPECT_EQ(window.cb_alertStyle().currentText(), u("自動"));
    EXPECT_FALSE(window.cb_alertStyle().isEditable());

    ok();
    EXPECT_FALSE(test::readBytes(client.iniPath()).contains("AlertStyle"))
        << "a file that never chose keeps its keys";
    window.show();
    window.cb_alertStyle().setCurrentIndex(2);
    ok();
    EXPECT_TRUE(test::readBytes(client.iniPath()).contains("AlertStyle=desktop\n"));
    EXPECT_EQ(client.restartedLogic()->alertPresentation(), AlertPresentation::Desktop);
    window.show();
    window.cb_alertStyle().setCurrentIndex(0);
    ok();
    EXPECT_TRUE(test::readBytes(client.iniPath()).contains("AlertStyle=auto\n"))
        << "going back to 自動 is kept, above a system-wide choice";

    window.show();
    window.cb_alertStyle().setCurrentIndex(1);
    QTest::mouseClick(&window.bt_Cancel(), Qt::LeftButton);
    EXPECT_EQ(window.cb_alertStyle().currentText(), u("自動"));
}

TEST_F(ClientConfigTest, OkWithNothingChangedReconnectsLogsWritesAndCloses) {
    test::writeBytes(client.iniPath(), "[qelmClient]\nHostName=127.0.0.1\nPort=" +
                                           QByteArray::number(server.port()) + "\n");
    ok();
    EXPECT_FALSE(window.isVisible());
    EXPECT_TRUE(dialogs.shown().isEmpty());
    EXPECT_EQ(
        client.logMessages(),
        (QStringList{u("Client restart OK ") + serverText(server.port()), u("config update")}));
    EXPECT_EQ(client.restartedLogic()->cc_sender, u("山田"));
    EXPECT_TRUE(client.connection.connected());
}

TEST_F(ClientConfigTest, OkWithANonNumericPortKeepsTheWindowOpenAndWritesNothing) {
    window.ed_groupName().setEditText(u("総務"));
    window.ed_Port().setEditText(u("80x0"));
    ok();
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(dialogs.texts(Kind::Error), QStringList{u("'80x0' is not a valid integer value")});
    EXPECT_EQ(test::readBytes(client.iniPath()), iniBefore);
    EXPECT_TRUE(client.logMessages().isEmpty());
    EXPECT_EQ(client.logic.cc_Port, server.port());
    EXPECT_EQ(client.connection.port(), server.port());
    EXPECT_TRUE(client.connection.connected());
    // The fields before the port are taken already (the next poll sends the new group).
    EXPECT_EQ(client.logic.cc_GroupName, u("総務"));
}

TEST_F(ClientConfigTest, CancelRestoresEveryFieldAndWritesNothing) {
    const ClientConfigFields stored = window.fields();
    window.setFields({u("elsewhere"), u("8075"), u("15"), u("other.txt"), u("400"), u("B"),
                      u("佐藤"), u("X\nY\nZ")});
    QTest::mouseClick(&window.bt_Cancel(), Qt::LeftButton);
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(window.fields(), stored);
    EXPECT_EQ(window.ed_groupName().count(), 2);
    EXPECT_EQ(test::readBytes(client.iniPath()), iniBefore);
    EXPECT_TRUE(client.logMessages().isEmpty());
    EXPECT_EQ(client.logic.cc_HostName, u("127.0.0.1"));
}

TEST_F(ClientConfigTest, ChangingThePortToAnotherServerReconnectsAndTheNextCallReachesIt) {
    test::TestServer other{"groupName=本社\t支社\n"};
    window.ed_Port().setEditText(QString::number(other.port()));
    window.mm_Keyword().setPlainText(u("A\nC\n\n"));
    ok();
    EXPECT_TRUE(dialogs.shown().isEmpty());
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(client.connection.port(), other.port());
    EXPECT_TRUE(client.connection.connected());
    QString groups;
    client.logic.getGroupName(groups);
    EXPECT_EQ(groups, u("本社\t支社"));
    EXPECT_EQ(client.logMessages(), (QStringList{u("Client restart OK ") + serverText(other.port()),
                                                 u("config update")}));

    const auto stored = client.restartedLogic();
    EXPECT_EQ(stored->cc_Port, other.port());
    EXPECT_EQ(stored->cc_Keyword, u("A\fC"));
    EXPECT_EQ(stored->cc_LastPort, 8070); // OK leaves the last server as it was
    // Filled again from the settings, the memo holds the stored keywords one per line.
    window.bt_CancelClick();
    EXPECT_EQ(window.mm_Keyword().toPlainText(), u("A\nC"));
}

TEST_F(ClientConfigTest, WhileTheServerIsUnreachableOkStoresWithoutConnecting) {
    client.logic.networkError = true;
    const quint16 port = test::freeLoopbackPort();
    window.ed_Port().setEditText(QString::number(port));
    ok();
    EXPECT_FALSE(window.isVisible());
    EXPECT_FALSE(client.connection.connected());
    EXPECT_EQ(client.logMessages(),
              (QStringList{u("Client restart NG ") + serverText(port), u("config update")}));
    EXPECT_EQ(client.restartedLogic()->cc_Port, port);
}

TEST_F(ClientConfigTest, AServerThatCannotBeReachedStopsOkBeforeAnythingIsWritten) {
    const quint16 port = test::freeLoopbackPort();
    window.ed_Port().setEditText(QString::number(port));
    ok();
    EXPECT_TRUE(window.isVisible());
    ASSERT_EQ(dialogs.texts(Kind::Error).size(), 1);
    EXPECT_TRUE(dialogs.texts(Kind::Error)[0].contains(serverText(port)));
    EXPECT_FALSE(client.connection.connected());
    EXPECT_EQ(test::readBytes(client.iniPath()), iniBefore);
    EXPECT_TRUE(client.logMessages().isEmpty());
}

TEST_F(ClientConfigTest, AListOfServersIsTakenAndTheFirstThatAnswersIsReached) {
    // The first entry answers nowhere; the second is the test's server, by its own port.
    const QString list =
        u("127.0.0.1:%1, 127.0.0.1:%2").arg(test::freeLoopbackPort()).arg(server.port());
    window.ed_HostName().setText(list);
    window.ed_Port().setEditText(u("8070"));
    ok();
    EXPECT_TRUE(dialogs.shown().isEmpty());
    EXPECT_FALSE(window.isVisible());
    EXPECT_TRUE(client.connection.connected());
    EXPECT_EQ(client.connection.serverInUse(), u("127.0.0.1:%1").arg(server.port()));
    EXPECT_EQ(client.logMessages(),
              (QStringList{u("Client restart OK [%1/8070]").arg(list), u("config update")}));
    EXPECT_EQ(client.restartedLogic()->cc_HostName, list);
}
