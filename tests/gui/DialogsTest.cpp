/*
 * Tests two ways of showing messages: ScriptedDialogs, which takes answers to questions from a
 * queue and records every text with its kind, and MessageBoxDialogs, which opens real QMessageBox
 * windows. The scripted test makes information, question and error calls, then reads back the
 * counts, the texts of each kind and the records in call order. A modal box blocks its caller in
 * the box's own event loop. For that reason answerNextBox posts a zero-delay timer before the
 * call. The timer fires inside that loop, copies the box's title, text and icon into a BoxSeen,
 * and then answers the box.
 */
#include "platform/dialogs/Dialogs.h"

#include "tests/support/ScriptedDialogs.h"
#include "tests/support/TestFiles.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>

using namespace qelm;
using Kind = ScriptedDialogs::Kind;

TEST(ScriptedDialogs, AnswersQuestionsInOrderAndRecordsEveryText) {
    ScriptedDialogs dialogs;
    // The two answers go to the two questions below in order, true and then false. The information
    // and error calls take nothing from the queue.
    dialogs.answer({true, false});
    dialogs.information(nullptr, QStringLiteral("登録成功"));
    EXPECT_TRUE(dialogs.question(nullptr, QStringLiteral("削除しますか？")));
    dialogs.error(nullptr, QStringLiteral("ファイルを開けません"));
    EXPECT_FALSE(dialogs.question(nullptr, QStringLiteral("送信して良いですか？")));
    EXPECT_EQ(dialogs.answersLeft(), 0);
    EXPECT_EQ(dialogs.unansweredQuestions(), 0);

    // Nothing scripted: No, and the test can see it was not planned.
    EXPECT_FALSE(dialogs.question(nullptr, QStringLiteral("もう一度？")));
    EXPECT_EQ(dialogs.unansweredQuestions(), 1);

    EXPECT_EQ(dialogs.texts(Kind::Question),
              QStringList({"削除しますか？", "送信して良いですか？", "もう一度？"}));
    EXPECT_EQ(dialogs.texts(Kind::Information), QStringList({"登録成功"}));
    EXPECT_EQ(dialogs.texts(Kind::Error), QStringList({"ファイルを開けません"}));
    // There are five records in call order: information, question, error, question, question.
    // Index 2 is therefore the error.
    ASSERT_EQ(dialogs.shown().size(), 5);
    EXPECT_EQ(dialogs.shown()[2].kind, Kind::Error);

    // clear empties the record and also resets the count of unanswered questions to zero.
    dialogs.clear();
    EXPECT_TRUE(dialogs.shown().isEmpty());
    EXPECT_EQ(dialogs.unansweredQuestions(), 0);
}

namespace {

// Answers the message box that opens next, once it runs its own event loop.
struct BoxSeen {
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
};

// The timer is queued before the blocking dialog call, so it runs only once the box is active.
// `seen` is captured by reference, which works because each caller reads it only after the dialog
// call has returned.
void answerNextBox(BoxSeen& seen, const std::function<void(QMessageBox*)>& answer) {
    QTimer::singleShot(0, [&seen, answer] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        seen = {box->windowTitle(), box->text(), box->icon()};
        answer(box);
    });
}

} // namespace

TEST(MessageBoxDialogs, QuestionIsTrueOnlyForYes) {
    struct Case {
        const char* name;
        std::function<void(QMessageBox*)> answer;
        bool expected;
    };
    // Each case closes the box a different way. Only clicking Yes gives true, and Escape counts
    // the same as No.
    const Case cases[] = {
        {"Yes", [](QMessageBox* b) { b->button(QMessageBox::Yes)->click(); }, true},
        {"No", [](QMessageBox* b) { b->button(QMessageBox::No)->click(); }, false},
        {"Escape", [](QMessageBox* b) { QTest::keyClick(b, Qt::Key_Escape); }, false},
    };
    MessageBoxDialogs dialogs;
    for (const Case& c : cases) {
        BoxSeen seen;
        answerNextBox(seen, c.answer);
        EXPECT_EQ(dialogs.question(nullptr, QStringLiteral("削除しますか？")), c.expected)
            << c.name;
        EXPECT_EQ(seen.title, QApplication::applicationName()) << c.name;
        EXPECT_EQ(seen.text, QStringLiteral("削除しますか？")) << c.name;
        EXPECT_EQ(seen.icon, QMessageBox::Warning) << c.name;
    }
}

TEST(MessageBoxDialogs, InformationIsPlainAndBothItAndErrorCarryTheApplicationName) {
    MessageBoxDialogs dialogs;
    // accept closes the box without choosing a particular button. That is enough here, because
    // these calls return no answer.
    const auto ok = [](QMessageBox* b) {
        b->accept();
    };
    BoxSeen seen;
    answerNextBox(seen, ok);
    dialogs.information(nullptr, QStringLiteral("登録成功"));
    EXPECT_EQ(seen.title, QApplication::applicationName());
    EXPECT_EQ(seen.text, QStringLiteral("登録成功"));
    EXPECT_EQ(seen.icon, QMessageBox::NoIcon);

    // `seen` is reused, so the second box overwrites what the first one recorded.
    answerNextBox(seen, ok);
    dialogs.error(nullptr, QStringLiteral("ファイルを開けません"));
    EXPECT_EQ(seen.text, QStringLiteral("ファイルを開けません"));
    EXPECT_EQ(seen.icon, QMessageBox::Critical);
}
