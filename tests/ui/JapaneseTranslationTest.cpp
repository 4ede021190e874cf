/*
 * Checks that installing the Japanese translation under a Japanese default locale relabels the
 * standard Yes, No and Cancel buttons. A zero timer reads the labels of the question box while it
 * is modal and answers No. A button box built afterwards shows the Cancel label.
 */
#include "ui_common/JapaneseTranslation.h"

#include "platform/dialogs/Dialogs.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>

using namespace qelm;

TEST(JapaneseTranslation, StandardButtonsOfAConfirmationReadInJapanese) {
    QLocale::setDefault(QLocale(QLocale::Japanese, QLocale::Japan));
    ASSERT_TRUE(installJapaneseTranslation());

    QStringList seen;
    // question() blocks in the box's modal loop. This timer fires inside that loop, records both
    // labels and clicks No, which is why question() returns false.
    QTimer::singleShot(0, [&seen] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        seen << box->button(QMessageBox::Yes)->text() << box->button(QMessageBox::No)->text();
        box->button(QMessageBox::No)->click();
    });
    EXPECT_FALSE(MessageBoxDialogs().question(nullptr, QStringLiteral("送信して良いですか？")));
    // The underlined access keys stay beside the Japanese words.
    ASSERT_EQ(seen.size(), 2);
    EXPECT_TRUE(seen[0].startsWith(QStringLiteral("はい"))) << seen[0].toStdString();
    EXPECT_TRUE(seen[1].startsWith(QStringLiteral("いいえ"))) << seen[1].toStdString();

    const QDialogButtonBox buttons(QDialogButtonBox::Cancel);
    EXPECT_TRUE(
        buttons.button(QDialogButtonBox::Cancel)->text().startsWith(QStringLiteral("キャンセル")));
}
