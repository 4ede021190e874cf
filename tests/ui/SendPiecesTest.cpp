/*
 * Tests small sending helpers: the random number range, the checks made before a send, and the
 * icon list with its selection.
 */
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

// Draws 2000 values and requires each to lie within 0 to 9999; the first one outside stops the
// test.
TEST(SendRequest, RandomNumbersStayWithin0To9999) {
    for (int i = 0; i < 2000; ++i) {
        const int r = nextRandam();
        ASSERT_GE(r, 0);
        ASSERT_LE(r, 9999);
    }
}

// An empty message is reported first, even when the sender is empty too, and the question is only
// asked once both fields are non-empty. An information message and the question never both appear
// for one case.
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
        // A fresh ScriptedDialogs for each case keeps the recorded texts and queued answers from
        // leaking into the next case.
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

// Each item's text is "Icon" followed by its index, and its 32-pixel image must match the message
// icon with the same index. Item 0 starts selected.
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
    // This point near the bottom-right of a 600 by 300 list lies outside every item, so the
    // selection is cleared to -1.
    QTest::mouseClick(list.viewport(), Qt::LeftButton, Qt::NoModifier,
                      QPoint(590, list.viewport()->height() - 3));
    EXPECT_EQ(list.selectedIcon(), -1);
}
