#include "ui_common/BusyWindow.h"

#include "tests/support/TestFiles.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

using namespace qelm;
using test::u;

namespace {

// A window with a button and a text field, shown.
struct Window {
    Window() {
        auto* layout = new QVBoxLayout(&widget);
        layout->addWidget(button);
        layout->addWidget(field);
        QObject::connect(button, &QPushButton::clicked, [this] { ++clicks; });
        widget.show();
    }
    QWidget widget;
    QPushButton* button = new QPushButton(u("送信"));
    QLineEdit* field = new QLineEdit;
    int clicks = 0;
};

TEST(BusyWindow, TakesNoInputWhileItsCallRunsAndLeavesOtherWindowsAlone) {
    Window busy;
    Window other;
    {
        const BusyWindow guard(&busy.widget);
        ASSERT_NE(QApplication::overrideCursor(), nullptr);
        EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
        QTest::mouseClick(busy.button, Qt::LeftButton);
        QTest::keyClicks(busy.field, u("abc"));
        QTest::mouseClick(other.button, Qt::LeftButton);
        EXPECT_EQ(busy.clicks, 0);
        EXPECT_EQ(busy.field->text(), QString());
        EXPECT_EQ(other.clicks, 1);
        EXPECT_TRUE(busy.button->isEnabled()) << "nothing is greyed or loses the focus";
    }
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    QTest::mouseClick(busy.button, Qt::LeftButton);
    QTest::keyClicks(busy.field, u("abc"));
    EXPECT_EQ(busy.clicks, 1);
    EXPECT_EQ(busy.field->text(), u("abc"));
}

} // namespace
