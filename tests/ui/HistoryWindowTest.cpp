/*
 * Tests the history window: first the pure helpers for the counter text, restoring the view and
 * the drawn cell text, then a live window over a fake record source with scripted dialogs, driven
 * by real clicks and keys. The fixture hands ownership of the FakeSource to the window but keeps a
 * raw pointer to it. Tests use that pointer to change records, refusals and failures between
 * actions. Dialog answers must be queued before the action that asks for them. Alerts are read
 * back through the window's alert manager, whose clock only moves when a test advances it.
 */
#include "ui_common/HistoryWindow.h"

#include "platform/dialogs/Dialogs.h"
#include "tests/support/ScriptedDialogs.h"
#include "tests/support/TestFiles.h"
#include "ui_common/HistoryCellDelegate.h"
#include "ui_common/HistoryGridState.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QTest>
#include <gtest/gtest.h>

using namespace qelm;
using test::u;
using Kind = ScriptedDialogs::Kind;

// Only the last four digits of each part are shown, and the row is shown one-based. Row 9999 of
// 12345 becomes 10000, so it reads "0000/2345". Row 9998 of 10000 gives "9999/0000".
TEST(HistoryCounter, ShowsTheLastFourDigitsOfRowAndCount) {
    struct Case {
        int currentRow, rowCount;
        const char* expected;
    };
    const Case cases[] = {
        {2, 120, "0003/0120"},       {0, 1, "0001/0001"},   {9999, 12345, "0000/2345"},
        {10000, 12345, "0001/2345"}, {41, 42, "0042/0042"}, {9998, 10000, "9999/0000"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(historyCounterText(c.currentRow, c.rowCount), u(c.expected))
            << c.currentRow << " of " << c.rowCount;
}

// Each row of the noted state is clamped to the new last row. For example, {7, 9} with 9 rows
// keeps 7 and moves 9 to 8. An empty history has one row, so anything clamps to {0, 0}.
TEST(HistoryViewRestore, KeepsTopAndCurrentRowWithinTheNewList) {
    struct Case {
        HistoryViewState noted;
        int rowCount;
        HistoryViewState expected;
    };
    const Case cases[] = {
        {{3, 5}, 10, {3, 5}}, // list unchanged
        {{7, 9}, 9, {7, 8}},  // last row deleted: the new last row
        {{8, 9}, 3, {2, 2}},  // list much shorter: not past the last row
        {{4, 6}, 1, {0, 0}},  // empty history: its one empty row
    };
    for (const Case& c : cases)
        EXPECT_EQ(restoredViewState(c.noted, c.rowCount), c.expected) << c.rowCount;
}

TEST(HistoryCellText, DrawsAtMostTheFirst5000CharactersWithCrLfAsOneBreak) {
    EXPECT_EQ(HistoryCellDelegate::drawnText(u("■a [g/k]\r\n\tline1\r\nline2")),
              u("■a [g/k]\n\tline1\nline2"));
    // The cut is made on the raw text. Its first 5000 characters are the 4998 x's plus the CR LF
    // pair, which then collapse into one newline. The drawn text is therefore 4999 characters long
    // and "yyy" is dropped.
    const QString longText = QString(4998, u'x') + u("\r\nyyy");
    EXPECT_EQ(HistoryCellDelegate::drawnText(longText), QString(4998, u'x') + u("\n"));
}

namespace {

// Records what the history window asks of its source; records are "r<i>", lines "line <i>".
class FakeSource : public HistorySource {
public:
    // Every call is counted, even one that fails, so tests can tell whether the window reloaded.
    // With failLoad set it throws before building any rows; otherwise record r is drawn as the
    // line "line r".
    HistoryRows load() override {
        ++loads;
        if (failLoad)
            throw std::runtime_error("cannot read the data file");
        HistoryRows rows;
        for (const QString& r : records) {
            rows.records << r;
            rows.lines << u("line ") + r;
        }
        return rows;
    }
    // Records listed in foreign are refused; every other record may be deleted.
    bool mayDelete(const QString& record) override { return !foreign.contains(record); }
    // Each attempt is logged in deleted, even when it fails. A failed attempt leaves records
    // unchanged, so a later load still returns that row.
    bool deleteRecord(const QString& record) override {
        deleted << record;
        if (!deleteSucceeds)
            return false;
        records.removeOne(record);
        return true;
    }
    // Only the record equal to badLevel throws. Every other record yields a caption and text built
    // from its name, image index 3 and the record itself.
    AlertMessage alertOf(const QString& record) override {
        if (record == badLevel)
            throw std::runtime_error("'x' is not a valid integer value");
        return {u("caption ") + record, u("text ") + record, 3, record};
    }

    QStringList records;
    QStringList foreign;
    QString badLevel;
    QStringList deleted;
    bool deleteSucceeds = true;
    bool failLoad = false;
    int loads = 0;
};

class HistoryWindowTest : public ::testing::Test {
protected:
    // Records r0 to r(count-1) exist before the window is built, so the window is filled from
    // them. The raw source pointer stays usable only while the window owns the source. The manual
    // time source lets tests step alert timing with advance().
    explicit HistoryWindowTest(int count = 30) {
        auto owned = std::make_unique<FakeSource>();
        source = owned.get();
        for (int i = 0; i < count; ++i)
            source->records << u("r%1").arg(i);
        window = std::make_unique<HistoryWindow>(std::move(owned), dialogs, u("履歴表示"), nullptr,
                                                 AlertWindowManager::TimeSource::Manual);
        window->show();
        // Waits for the window to be exposed, so that row geometry, clicks and grabs act on a
        // laid-out grid.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    HistoryGrid& grid() { return window->grid(); }
    // Uses the centre of the row's first-column cell in viewport coordinates; these are the
    // coordinates click() sends to the viewport.
    QPoint rowCentre(int row) { return grid().visualRect(grid().model()->index(row, 0)).center(); }
    void click(int row, Qt::MouseButton button) {
        QTest::mouseClick(grid().viewport(), button, Qt::NoModifier, rowCentre(row));
    }
    QStringList alertCaptions() {
        QStringList out;
        for (const AlertWindow* w : window->alertManager().windows())
            out << w->currentMessage().caption;
        return out;
    }

    ScriptedDialogs dialogs;
    FakeSource* source = nullptr;
    std::unique_ptr<HistoryWindow> window;
};

class EmptyHistoryWindowTest : public HistoryWindowTest {
protected:
    EmptyHistoryWindowTest()
        : HistoryWindowTest(0) {}
};

} // namespace

TEST_F(HistoryWindowTest, LaysOutTheGridAndFillsItFromTheSource) {
    EXPECT_EQ(window->windowTitle(), u("履歴表示"));
    EXPECT_EQ(grid().rowCount(), 30);
    EXPECT_EQ(grid().columnWidth(0), 500);
    EXPECT_EQ(grid().rowHeight(7), 56);
    EXPECT_EQ(grid().rowText(1), u("line r1"));
    EXPECT_EQ(window->records().value(1), u("r1"));
    EXPECT_EQ(window->panel().height(), 44);
    EXPECT_EQ(window->counterLabel().pos(), QPoint(24, 16));
    EXPECT_EQ(window->counterLabel().text(), u("0001/0030"));
    EXPECT_EQ(window->updateButton().size(), QSize(143, 25));

    // The update button stays at the panel's right and bottom edges.
    const QPoint fromCorner = QPoint(window->panel().width(), window->panel().height()) -
                              window->updateButton().geometry().bottomRight();
    window->resize(window->width() + 100, window->height() + 50);
    EXPECT_EQ(QPoint(window->panel().width(), window->panel().height()) -
                  window->updateButton().geometry().bottomRight(),
              fromCorner);
}

TEST_F(HistoryWindowTest, CounterFollowsTheCurrentRow) {
    grid().setCurrentRow(2);
    EXPECT_EQ(window->counterLabel().text(), u("0003/0030"));
}

// The grid must lose focus first, so that row 1 is white even though it is current. The ASSERTs
// then confirm that the window is active and the grid focused before blue is expected on row 1
// alone.
TEST_F(HistoryWindowTest, OnlyTheFocusedRowOfAFocusedGridIsSkyBlue) {
    grid().setCurrentRow(1);
    const auto colourAt = [&](int row) {
        return grid().viewport()->grab().toImage().pixelColor(rowCentre(row) + QPoint(200, 20));
    };
    grid().clearFocus();
    EXPECT_EQ(colourAt(1), QColor(Qt::white));
    window->activateWindow();
    grid().setFocus();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    ASSERT_TRUE(grid().hasFocus());
    EXPECT_EQ(colourAt(1), QColor(166, 202, 240));
    EXPECT_EQ(colourAt(0), QColor(Qt::white));
}

// Row 4 is clicked while row 2 is current. The question is answered yes, r2 is removed and the
// current row index stays at 2, which now holds r3.
TEST_F(HistoryWindowTest, RightClickDeletesTheCurrentRowNotTheClickedOne) {
    grid().setCurrentRow(2);
    dialogs.answer({true});
    click(4, Qt::RightButton);
    EXPECT_EQ(dialogs.texts(Kind::Question), QStringList{u("削除しますか？")});
    EXPECT_EQ(source->deleted, QStringList{u("r2")});
    EXPECT_EQ(grid().rowCount(), 29);
    EXPECT_EQ(grid().currentRow(), 2);
}

TEST_F(HistoryWindowTest, DeleteKeyAsksAndANoLeavesEverything) {
    grid().setCurrentRow(5);
    dialogs.answer({false});
    QTest::keyClick(&grid(), Qt::Key_Delete);
    EXPECT_EQ(dialogs.texts(Kind::Question).size(), 1);
    EXPECT_TRUE(source->deleted.isEmpty());
    EXPECT_EQ(grid().rowCount(), 30);
}

// No answer is queued and no dialog may appear: a refused record is not asked about or passed to
// deleteRecord.
TEST_F(HistoryWindowTest, RecordsTheSourceRefusesAreNotOfferedForDeletion) {
    source->foreign << u("r3");
    grid().setCurrentRow(3);
    QTest::keyClick(&grid(), Qt::Key_Delete);
    EXPECT_TRUE(dialogs.shown().isEmpty());
    EXPECT_TRUE(source->deleted.isEmpty());
}

TEST_F(HistoryWindowTest, AFailedDeletionChangesNothing) {
    source->deleteSucceeds = false;
    grid().setCurrentRow(4);
    // The load count is noted here so the test can prove that a failed deletion triggers no
    // reload.
    const int loads = source->loads;
    dialogs.answer({true});
    QTest::keyClick(&grid(), Qt::Key_Delete);
    EXPECT_EQ(source->deleted, QStringList{u("r4")});
    EXPECT_EQ(source->loads, loads);
    EXPECT_EQ(grid().currentRow(), 4);
}

// Scrolling to the end makes the top row greater than 0. After the delete, the current row becomes
// the new last row, 28, and the counter reads 0029/0029. The top row may move up but must not jump
// back to 0.
TEST_F(HistoryWindowTest, DeletingTheLastRowOfAListScrolledToItsEndSelectsTheNewLastRow) {
    grid().setCurrentRow(29);
    grid().scrollToBottom();
    const int top = grid().topRow();
    ASSERT_GT(top, 0);
    dialogs.answer({true});
    QTest::keyClick(&grid(), Qt::Key_Delete);
    EXPECT_EQ(source->deleted, QStringList{u("r29")});
    EXPECT_EQ(grid().rowCount(), 29);
    EXPECT_EQ(grid().currentRow(), 28);
    EXPECT_EQ(window->counterLabel().text(), u("0029/0029"));
    EXPECT_LE(grid().topRow(), top);
    EXPECT_GT(grid().topRow(), 0);
}

// The prepended record shifts every record down by one. The view keeps row indexes 15 and 20
// rather than following the records it showed.
TEST_F(HistoryWindowTest, UpdateKeepsScrollPositionAndRowAndFocusesTheGrid) {
    grid().setCurrentRow(20);
    grid().setTopRow(15);
    ASSERT_EQ(grid().topRow(), 15);
    source->records.prepend(u("new"));
    QTest::mouseClick(&window->updateButton(), Qt::LeftButton);
    EXPECT_EQ(grid().rowCount(), 31);
    EXPECT_EQ(grid().topRow(), 15);
    EXPECT_EQ(grid().currentRow(), 20);
    EXPECT_EQ(window->records().front(), u("new"));
    EXPECT_EQ(QApplication::focusWidget(), &grid());
}

TEST_F(HistoryWindowTest, ShowingTheWindowRefillsIt) {
    window->hide();
    source->records.removeLast();
    window->show();
    EXPECT_EQ(grid().rowCount(), 29);
}

// Four alerts appear. The two Enters and the middle click on row 3 all show r1, the current row.
// The left click first moves the current row to 2, then shows r2.
TEST_F(HistoryWindowTest, EnterLeftAndMiddleButtonShowTheCurrentRowForSevenSeconds) {
    grid().setCurrentRow(1);
    QTest::keyClick(&grid(), Qt::Key_Return);
    QTest::keyClick(&grid(), Qt::Key_Return);
    click(3, Qt::MiddleButton); // does not move the current row
    EXPECT_EQ(grid().currentRow(), 1);
    click(2, Qt::LeftButton); // moves it first
    EXPECT_EQ(grid().currentRow(), 2);
    EXPECT_EQ(alertCaptions(),
              (QStringList{u("caption r1"), u("caption r1"), u("caption r1"), u("caption r2")}));
    for (const AlertWindow* w : window->alertManager().windows()) {
        EXPECT_EQ(w->timing().displayTime, 7000);
        EXPECT_EQ(w->currentMessage().imageIndex, 3);
    }
}

// The main window's manager is built separately with a manual clock. For each slot pair, the
// history window's slots never overlap the main ones; they share bottom lines and sit to their
// left.
TEST_F(HistoryWindowTest, ItsAlertsStandBesideThoseOfTheMainWindowNeverOverThem) {
    const AlertWindowManager mainAlerts(nullptr, AlertWindowManager::TimeSource::Manual);
    const AlertWindowManager& own = window->alertManager();
    for (int a = 0; a < AlertWindowManager::kMaxWindowCount; ++a) {
        for (int b = 0; b < AlertWindowManager::kMaxWindowCount; ++b)
            EXPECT_FALSE(own.slotGeometry(a).intersects(mainAlerts.slotGeometry(b))) << a << b;
        // Still at the same corner: the same bottom line, the next column to the left.
        EXPECT_EQ(own.slotGeometry(a).bottom(), mainAlerts.slotGeometry(a).bottom());
        EXPECT_LT(own.slotGeometry(a).right(), mainAlerts.slotGeometry(a).left());
    }
}

TEST_F(HistoryWindowTest, ADoubleClickShowsTwoAlerts) {
    // Through the window system, as a user's double click arrives: press, release, double
    // click, release.
    const QPoint inWindow = grid().viewport()->mapTo(window.get(), rowCentre(1));
    // A double click delivered to the window handle arrives as press, release, double click and
    // release. Both the press and the double click show the current row, giving two alerts.
    QTest::mouseDClick(window->windowHandle(), Qt::LeftButton, Qt::NoModifier, inWindow);
    EXPECT_EQ(alertCaptions(), (QStringList{u("caption r1"), u("caption r1")}));
}

TEST_F(HistoryWindowTest, ALeftClickBelowTheLastRowKeepsTheSelection) {
    source->records = {u("a"), u("b")};
    window->refill();
    grid().setCurrentRow(1);
    // The point lies just above the viewport's bottom edge, below the last of the two rows. The
    // current row stays 1 and its alert is still shown.
    QTest::mouseClick(grid().viewport(), Qt::LeftButton, Qt::NoModifier,
                      QPoint(100, grid().viewport()->height() - 5));
    EXPECT_EQ(grid().currentRow(), 1);
    EXPECT_EQ(alertCaptions(), QStringList{u("caption b")});
}

TEST_F(HistoryWindowTest, AnUnreadableRecordIsReportedAndNotShown) {
    source->badLevel = u("r0");
    // The current row starts at 0, so Enter reads r0. Its exception text becomes an error dialog
    // and no alert window is created.
    QTest::keyClick(&grid(), Qt::Key_Return);
    EXPECT_TRUE(window->alertManager().windows().isEmpty());
    EXPECT_EQ(dialogs.texts(Kind::Error), QStringList{u("'x' is not a valid integer value")});
}

TEST_F(HistoryWindowTest, CopyPutsTheAlertTextWithoutCaptionOnTheClipboard) {
    QTest::keyClick(&grid(), Qt::Key_Return);
    // Advancing by kShowDuration brings the alert into the shown list. The drop-down button opens
    // the menu, which is then hidden before the copy action is triggered directly.
    window->alertManager().advance(AlertWindowManager::kShowDuration);
    AlertWindow* alert = window->alertManager().shownWindows().value(0);
    ASSERT_NE(alert, nullptr);
    QTest::mouseClick(alert->dropDownButton(), Qt::LeftButton);
    window->alertMenu().menu().hide();
    EXPECT_EQ(window->alertMenu().copyAction()->text(), u("コピー"));
    window->alertMenu().copyAction()->trigger();
    EXPECT_EQ(QApplication::clipboard()->text(), u("text r0"));
}

// A load that throws leaves one blank row and reports the exception's message as an error.
TEST_F(HistoryWindowTest, AFailingRefillIsReportedAndLeavesOneEmptyRow) {
    source->failLoad = true;
    window->refill();
    EXPECT_EQ(grid().rowCount(), 1);
    EXPECT_EQ(grid().rowText(0), QString());
    EXPECT_EQ(dialogs.texts(Kind::Error), QStringList{u("cannot read the data file")});
}

// An empty history shows one placeholder row but counts no records. Delete, Enter and both clicks
// find no record to act on, so no dialog or alert appears.
TEST_F(EmptyHistoryWindowTest, ShowsOneEmptyRowOnWhichNothingActs) {
    EXPECT_EQ(grid().rowCount(), 1);
    EXPECT_EQ(grid().recordCount(), 0);
    EXPECT_EQ(window->counterLabel().text(), u("0001/0001"));
    QTest::keyClick(&grid(), Qt::Key_Delete);
    QTest::keyClick(&grid(), Qt::Key_Return);
    click(0, Qt::LeftButton);
    click(0, Qt::RightButton);
    EXPECT_TRUE(dialogs.shown().isEmpty());
    EXPECT_TRUE(window->alertManager().windows().isEmpty());
}
