#pragma once

#include "ui_common/HistoryGridState.h"

#include <QStringListModel>
#include <QTableView>

namespace qelm {

// The history grid: one column 500 pixels wide, rows 56 pixels high, no headers, grid lines,
// vertical scroll bar only, cells drawn by HistoryCellDelegate. It always has at least one
// row; without records that row is empty.
//
// Keys and buttons act on the current row: Delete and the right button ask for deletion (a
// right click does not move the current row); Enter, the left and the middle button ask for
// an alert (a left click on a row first makes it current; a click below the last row leaves
// the current row as it is). The empty row of an empty history asks for nothing.
//
// Rows may carry notes (drawn by the cell delegate in the bottom right corner): a double
// click on a note also reports noteActivated, after the presses did what they always do.
// The keyboard's menu key (or Shift+F10) asks for the current row's menu.
class HistoryGrid final : public QTableView {
    Q_OBJECT
public:
    static constexpr int kColumnWidth = 500;
    static constexpr int kRowHeight = 56;

    explicit HistoryGrid(QWidget* parent = nullptr);

    // Replaces the rows with one per line (one empty row for none); the current row moves to
    // the first row.
    void setLines(const QStringList& lines);
    // The number of rows that stand for records (0 for an empty history).
    int recordCount() const { return m_recordCount; }
    int rowCount() const;
    QString rowText(int row) const;

    int currentRow() const;
    void setCurrentRow(int row);
    int topRow() const;
    void setTopRow(int row);
    HistoryViewState viewState() const { return {topRow(), currentRow()}; }
    // Goes to restoredViewState(noted, rowCount()).
    void restoreViewState(HistoryViewState noted);

    // historyCounterText of the current row and the row count.
    QString counterText() const;

    // Notes for the rows, in row order (missing ones are empty); kept until the next call.
    void setRowNotes(const QStringList& notes);
    QString rowNote(int row) const { return m_notes.value(row); }
    // Where row's note is drawn, in viewport coordinates (empty without a note).
    QRect noteRect(int row) const;

Q_SIGNALS:
    void deleteRequested(int row);
    void alertRequested(int row);
    // The current row or the rows changed: the counter text is new.
    void counterChanged(const QString& text);
    // A double click on a row's note.
    void noteActivated(int row);
    // The menu key on a record row; `globalPos` is where to show the menu.
    void rowMenuRequested(int row, const QPoint& globalPos);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;

private:
    void request(bool deletion);

    QStringListModel m_model;
    QStringList m_notes;
    int m_recordCount = 0;
};

} // namespace qelm
