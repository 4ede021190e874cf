/*
 * Tests the send window: the group list built from the setting, the fields of the stored record,
 * the line breaks passed in the request, what happens after a send, refusals on missing input or a
 * No, and an append error. The fixture sets the groups, creates an empty data file and builds the
 * window over a ServerFixture core, with scripted dialogs and the fixture's clock. The window's
 * history refill callback is counted and forwarded to a real history window, so tests see both the
 * call and its effect.
 */
#include "common/NameValueList.h"
#include "common/RecordCodec.h"
#include "platform/dialogs/Dialogs.h"
#include "server/ui/ServerMsgList.h"
#include "server/ui/ServerSendMsg.h"
#include "server/ui/ServerSendRequest.h"
#include "tests/server/ServerFixture.h"
#include "tests/support/ScriptedDialogs.h"

#include <QTest>
#include <gtest/gtest.h>

using namespace qelm;
using namespace qelm::server;
using test::u;
using Kind = ScriptedDialogs::Kind;

// All groups always comes first; the setting is split on tabs and spaces, quotes keep a name with
// a space whole, and empty pieces add nothing, so an empty setting yields only the first entry.
TEST(SendGroupList, StartsWithAllGroupsThenTheSettingByTheLooseSplit) {
    struct Case {
        const char* setting;
        QStringList expected;
    };
    const Case cases[] = {
        {"", {u("全グループ")}},
        {"営業\t総務", {u("全グループ"), u("営業"), u("総務")}},
        {"\"営業 一課\"  開発\t\t", {u("全グループ"), u("営業 一課"), u("開発")}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(sendGroupList(u(c.setting)), c.expected) << c.setting;
}

namespace {

// The send window and the history window it refills, over a core in a temporary folder.
class ServerSendTest : public ::testing::Test, protected test::ServerFixture {
protected:
    // The groups are set before the window is built and shown, so its combo box offers them.
    ServerSendTest() {
        ServerSettings s = server.settings();
        s.sc_groupName = u("営業\t総務");
        server.setSettings(s);
        // The data file exists from the start-up's first backup on.
        test::writeBytes(dataFile(), {});
        window = std::make_unique<Tfm_sendMsg>(server, dialogs, nullptr, clock);
        window->setHistoryRefill([this] {
            ++refills;
            history.refillAfterSend();
        });
        // Shown so that isVisible() tells whether a send hid it.
        window->show();
    }
    // A real mouse click, so the send goes through the window's own checks and confirmation.
    void send() { QTest::mouseClick(&window->bt_sendMsg(), Qt::LeftButton); }
    QStringList records() { return server.getFullMsgList(false); }

    ScriptedDialogs dialogs;
    // Declared before window, so it is built earlier and destroyed later than the window whose
    // callback uses it.
    Tfm_msgList history{server, dialogs, nullptr, AlertWindowManager::TimeSource::Manual};
    std::unique_ptr<Tfm_sendMsg> window;
    int refills = 0;
};

} // namespace

TEST_F(ServerSendTest, OffersAllGroupsTheConfiguredGroupsAndTheIconsWithTheAdministrator) {
    EXPECT_EQ(window->windowTitle(), u("メッセージ送信"));
    EXPECT_EQ(window->size(), QSize(494, 277));
    QStringList groups;
    for (int i = 0; i < window->cb_grp().count(); ++i)
        groups << window->cb_grp().itemText(i);
    EXPECT_EQ(groups, (QStringList{u("全グループ"), u("営業"), u("総務")}));
    EXPECT_EQ(window->cb_grp().currentText(), u("全グループ"));
    EXPECT_TRUE(window->cb_grp().isEditable());
    // Sixteen icons, with the first selected, and the sender defaults to the administrator.
    EXPECT_EQ(window->lv_icon().count(), 16);
    EXPECT_EQ(window->lv_icon().selectedIcon(), 0);
    EXPECT_EQ(window->ed_sender().text(), u("管理者"));
}

// The keyword is kept only for a named group: with all groups or an empty group it is dropped, and
// a typed group is stored as typed.
TEST_F(ServerSendTest, StoresTheRequestWithTheKeywordOnlyForANamedGroup) {
    struct Case {
        const char* group;
        const char* keyword;
        int icon;
        const char* storedGroup;
        const char* storedKeyword;
    };
    const Case cases[] = {
        {"全グループ", "至急", 0, "全グループ", ""},
        {"営業", "至急", 5, "営業", "至急"},
        {"", "至急", 15, "", ""},
        {"typed group", "", 12, "typed group", ""},
    };
    for (const Case& c : cases) {
        // Empties the data file each round so exactly one record is found.
        test::writeBytes(dataFile(), {});
        // Answers Yes to the confirmation.
        dialogs.answer({true});
        window->show();
        window->mm_msg().setPlainText(u("一行目\n二行目"));
        window->cb_grp().setEditText(u(c.group));
        window->ed_keyword().setText(u(c.keyword));
        window->lv_icon().selectIcon(c.icon);
        send();
        EXPECT_EQ(dialogs.texts(Kind::Question).last(), u("送信して良いですか？"));
        const QStringList stored = records();
        ASSERT_EQ(stored.size(), 1) << c.group;
        const QString& r = stored.front();
        EXPECT_EQ(csvValue(r, field::DateTime), u("2025/12/08 12:00:00"));
        EXPECT_EQ(csvValue(r, field::DataType), u("1"));
        // The typed line break is stored as a form feed.
        EXPECT_EQ(csvValue(r, field::MessageText), u("一行目\f二行目"));
        EXPECT_EQ(csvValue(r, field::GroupName), u(c.storedGroup)) << c.group;
        EXPECT_EQ(csvValue(r, field::Keyword), u(c.storedKeyword)) << c.group;
        EXPECT_EQ(csvValue(r, field::Level), QString::number(c.icon));
        EXPECT_EQ(csvValue(r, field::PcName), u("SERVER1"));
        EXPECT_EQ(csvValue(r, field::MacAddr), u("00-1A-2B-3C-4D-5E"));
        EXPECT_EQ(csvValue(r, field::IpAddr), u("10.0.0.1"));
        EXPECT_EQ(csvValue(r, field::SenderName), u("管理者"));
        // The random field lies in 0..9999.
        const int randam = csvValue(r, field::Randam).toInt();
        EXPECT_TRUE(randam >= 0 && randam <= 9999) << randam;
    }
}

// typedMessage turns each newline into CR LF, and serverSendRequest passes it, the level -1 and
// the given random number 4711 through unchanged.
TEST_F(ServerSendTest, TheRequestKeepsTheTypedLineBreaksForTheStoreToFold) {
    window->mm_msg().setPlainText(u("一行目\n二行目"));
    EXPECT_EQ(window->typedMessage(), u("一行目\r\n二行目"));
    const QStringList request = serverSendRequest(
        server, {window->typedMessage(), u("営業"), u("K"), -1, u("管理者")}, 4711, clock);
    EXPECT_EQ(nameValue(request, u("messageText")), u("一行目\r\n二行目"));
    EXPECT_EQ(nameValue(request, u("level")), u("-1"));
    EXPECT_EQ(nameValue(request, u("randam")), u("4711"));
}

TEST_F(ServerSendTest, AfterASendTheHistoryIsRefilledAndTheWindowHiddenKeepingItsInput) {
    dialogs.answer({true});
    window->mm_msg().setPlainText(u("会議は15時から\n第2会議室"));
    // Index 1 is the first configured group, after all groups.
    window->cb_grp().setCurrentIndex(1);
    window->ed_keyword().setText(u("会議"));
    window->lv_icon().selectIcon(3);
    window->ed_sender().setText(u("総務 山田"));
    send();

    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(refills, 1);
    ASSERT_EQ(history.records().size(), 1);
    EXPECT_TRUE(history.lines().front().contains(u("会議は15時から\r\n第2会議室")));

    window->show();
    EXPECT_EQ(window->mm_msg().toPlainText(), u("会議は15時から\n第2会議室"));
    EXPECT_EQ(window->cb_grp().currentText(), u("営業"));
    EXPECT_EQ(window->ed_keyword().text(), u("会議"));
    EXPECT_EQ(window->lv_icon().selectedIcon(), 3);
    EXPECT_EQ(window->ed_sender().text(), u("総務 山田"));
}

// A missing message or sender is reported before any question; a whitespace-only message with a
// sender passes the check and reaches the question, answered No. Either way nothing is stored, the
// window stays open and no refill happens.
TEST_F(ServerSendTest, MissingInputOrNoStoresNothingAndTheWindowStaysOpen) {
    struct Case {
        const char* message;
        const char* sender;
        const char* said; // "" when the question is asked (and answered No)
    };
    const Case cases[] = {
        {"", "", "メッセージを入力してください。"},
        {"本文", "", "送信者を入力してください。"},
        {" \n", "管理者", ""},
    };
    for (const Case& c : cases) {
        dialogs.clear();
        dialogs.answer({false});
        window->mm_msg().setPlainText(u(c.message));
        window->ed_sender().setText(u(c.sender));
        send();
        // A non-empty text means an information box and no question.
        if (*c.said) {
            EXPECT_EQ(dialogs.texts(Kind::Information), QStringList{u(c.said)}) << c.message;
            EXPECT_TRUE(dialogs.texts(Kind::Question).isEmpty());
        } else {
            EXPECT_EQ(dialogs.texts(Kind::Question), QStringList{u("送信して良いですか？")});
        }
        EXPECT_TRUE(records().isEmpty());
        EXPECT_TRUE(window->isVisible());
        EXPECT_EQ(refills, 0);
    }
}

// A folder as the data file makes the append fail: one error box, the window stays open with its
// text, no refill.
TEST_F(ServerSendTest, AnAppendErrorIsShownAndTheWindowStaysOpen) {
    ServerSettings s = server.settings();
    s.sc_dataFileName = dir.dir().path(); // a folder: it cannot be appended to
    server.setSettings(s);
    dialogs.answer({true});
    window->mm_msg().setPlainText(u("本文"));
    send();
    EXPECT_EQ(dialogs.texts(Kind::Error).size(), 1);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->mm_msg().toPlainText(), u("本文"));
    EXPECT_EQ(refills, 0);
}
