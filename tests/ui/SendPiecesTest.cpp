#include "platform/dialogs/Dialogs.h"
#include "platform/icons/MessageIcons.h"
#include "tests/support/ScriptedDialogs.h"
#include "tests/support/TestFiles.h"
#include "ui_common/IconListWidget.h"
#include "ui_common/SendChecks.h"
#include "ui_common/SendRequest.h"

#include <QTest>
#include <gtest/gtest.h>

using namespace qelm;
using test::u;
using Kind = ScriptedDialogs::Kind;

namespace {

SendFields sample(const char* group, const char* keyword) {
    SendFields f;
    f.dateTime = u("2025/12/08 12:00:00");
    f.messageText = u("本文\f二行目");
    f.groupName = u(group);
    f.keyword = u(keyword);
    f.level = 3;
    f.randam = 4711;
    f.pcName = u("PC01");
    f.macAddr = u("00-1A-2B-3C-4D-5E");
    f.ipAddr = u("10.0.0.5");
    f.senderName = u("山田");
    return f;
}

QStringList namesOf(const QStringList& lines) {
    QStringList names;
    for (const QString& line : lines)
        names << line.section(u'=', 0, 0);
    return names;
}

} // namespace

TEST(SendRequest, WritesEveryFieldInOrder) {
    EXPECT_EQ(
        buildSendRequest(sample("営業", "K")),
        (QStringList{u("dateTime=2025/12/08 12:00:00"), u("dataType=1"),
                     u("messageText=本文\f二行目"), u("groupName=営業"), u("keyword=K"),
                     u("level=3"), u("randam=4711"), u("pcName=PC01"),
                     u("macAddr=00-1A-2B-3C-4D-5E"), u("ipAddr=10.0.0.5"), u("senderName=山田")}));
}

TEST(SendRequest, SendsAKeywordOnlyWithANamedGroupAndLeavesOutEmptyValues) {
    struct Case {
        const char* group;
        const char* keyword;
        const char* expectedGroupLine; // nullptr: no groupName line
        const char* expectedKeywordLine;
    };
    const Case cases[] = {
        {"全グループ", "K", "groupName=全グループ", nullptr},
        {"営業", "", "groupName=営業", nullptr},
        {"営業", "K", "groupName=営業", "keyword=K"},
        {"", "K", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        const QStringList lines = buildSendRequest(sample(c.group, c.keyword));
        const auto lineOf = [&](const char* name) {
            for (const QString& l : lines)
                if (l.startsWith(u(name) + u'='))
                    return l;
            return QString();
        };
        EXPECT_EQ(lineOf("groupName"), c.expectedGroupLine ? u(c.expectedGroupLine) : QString())
            << c.group;
        EXPECT_EQ(lineOf("keyword"), c.expectedKeywordLine ? u(c.expectedKeywordLine) : QString())
            << c.group << "/" << c.keyword;
    }
}

TEST(SendRequest, NoIconIsLevelMinusOneAndEmptyIdentityIsLeftOut) {
    SendFields f = sample("営業", "");
    f.level = -1;
    f.macAddr.clear();
    f.pcName.clear();
    const QStringList lines = buildSendRequest(f);
    EXPECT_TRUE(lines.contains(u("level=-1")));
    EXPECT_EQ(namesOf(lines),
              (QStringList{u("dateTime"), u("dataType"), u("messageText"), u("groupName"),
                           u("level"), u("randam"), u("ipAddr"), u("senderName")}));
}

TEST(SendRequest, RandomNumbersStayWithin0To9999) {
    for (int i = 0; i < 2000; ++i) {
        const int r = nextRandam();
        ASSERT_GE(r, 0);
        ASSERT_LE(r, 9999);
    }
}

TEST(SendChecks, TellWhatIsMissingOrAskBeforeSending) {
    struct Case {
        const char* message;
        const char* sender;
        std::optional<bool> answer; // the question's answer, when it is asked
        const char* information;    // the message shown instead, else nullptr
        bool sends;
    };
    const Case cases[] = {
        {"", "", std::nullopt, "メッセージを入力してください。", false},
        {"", "山田", std::nullopt, "メッセージを入力してください。", false},
        {"本文", "", std::nullopt, "送信者を入力してください。", false},
        {" \r\n", " ", true, nullptr, true}, // blanks and breaks count as filled in
        {"本文", "山田", false, nullptr, false},
        {"本文", "山田", true, nullptr, true},
    };
    for (const Case& c : cases) {
        ScriptedDialogs dialogs;
        if (c.answer)
            dialogs.answer({*c.answer});
        EXPECT_EQ(confirmSend(dialogs, nullptr, u(c.message), u(c.sender)), c.sends)
            << c.message << "/" << c.sender;
        EXPECT_EQ(dialogs.texts(Kind::Information),
                  c.information ? QStringList{u(c.information)} : QStringList{});
        EXPECT_EQ(dialogs.texts(Kind::Question),
                  c.answer ? QStringList{u("送信して良いですか？")} : QStringList{});
    }
}

TEST(IconList, HoldsTheMessageIconSetCaptionedByIndex) {
    IconListWidget list;
    ASSERT_EQ(list.count(), MessageIcons::kCount);
    for (int i = 0; i < list.count(); ++i) {
        EXPECT_EQ(list.item(i)->text(), u("Icon%1").arg(i));
        EXPECT_EQ(list.item(i)->icon().pixmap(32).toImage(), MessageIcons::message(i).toImage())
            << i;
    }
    EXPECT_EQ(list.selectedIcon(), 0);
}

TEST(IconList, AClickBesideTheItemsLeavesNoneSelected) {
    IconListWidget list;
    list.resize(600, 300);
    list.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
    const QRect five = list.visualItemRect(list.item(5));
    QTest::mouseClick(list.viewport(), Qt::LeftButton, Qt::NoModifier, five.center());
    EXPECT_EQ(list.selectedIcon(), 5);
    QTest::mouseClick(list.viewport(), Qt::LeftButton, Qt::NoModifier,
                      QPoint(590, list.viewport()->height() - 3));
    EXPECT_EQ(list.selectedIcon(), -1);
}
