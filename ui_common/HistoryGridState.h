#pragma once

#include <QString>

namespace qelm {

// The history counter: the last four digits of (current row + 1) and of the row count, each
// left-padded with zeros: row 2 of 120 -> "0003/0120", row 9999 of 12345 -> "0000/2345".
QString historyCounterText(int currentRow, int rowCount);

// Where a history grid stands: its first visible row and its current row.
struct HistoryViewState {
    int topRow = 0;
    int currentRow = 0;
    bool operator==(const HistoryViewState&) const = default;
};

// The place to go back to after a refill that left `rowCount` rows (at least one): the
// noted first visible row, but not past the last row; the noted current row, or the last row
// when the list became shorter.
HistoryViewState restoredViewState(HistoryViewState noted, int rowCount);

} // namespace qelm
