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

Q_SIGNALS:
    void deleteRequested(int row);
    void alertRequested(int row);
    // The current row or the rows changed: the counter text is new.
    void counterChanged(const QString& text);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;

private:
    void request(bool deletion);

    QStringListModel m_model;
    int m_recordCount = 0;
};

} // namespace qelm
