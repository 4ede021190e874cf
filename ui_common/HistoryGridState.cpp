#include "ui_common/HistoryGridState.h"

#include <algorithm>

namespace qelm {
namespace {

QString lastFourDigits(int n) {
    return (QStringLiteral("0000") + QString::number(n)).right(4);
}

} // namespace

QString historyCounterText(int currentRow, int rowCount) {
    return lastFourDigits(currentRow + 1) + u'/' + lastFourDigits(rowCount);
}

HistoryViewState restoredViewState(HistoryViewState noted, int rowCount) {
    const int last = std::max(rowCount, 1) - 1;
    return {std::clamp(noted.topRow, 0, last), std::clamp(noted.currentRow, 0, last)};
}

} // namespace qelm
