#include "ui_common/HistoryGrid.h"

#include "ui_common/HistoryCellDelegate.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>

namespace qelm {

HistoryGrid::HistoryGrid(QWidget* parent)
    : QTableView(parent) {
    setItemDelegate(new HistoryCellDelegate([this](int row) { return rowNote(row); }, this));
    setModel(&m_model);
    horizontalHeader()->hide();
    verticalHeader()->hide();
    horizontalHeader()->setMinimumSectionSize(1);
    horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(kRowHeight);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setTabKeyNavigation(false);
    setShowGrid(true);
    setWordWrap(true);
    setLines({});
}

void HistoryGrid::setLines(const QStringList& lines) {
    m_recordCount = static_cast<int>(lines.size());
    m_model.setStringList(lines.isEmpty() ? QStringList{QString()} : lines);
    setColumnWidth(0, kColumnWidth);
    setCurrentRow(0);
    Q_EMIT counterChanged(counterText());
}

int HistoryGrid::rowCount() const {
    return m_model.rowCount();
}

QString HistoryGrid::rowText(int row) const {
    return m_model.index(row, 0).data().toString();
}

int HistoryGrid::currentRow() const {
    const QModelIndex current = currentIndex();
    return current.isValid() ? current.row() : 0;
}

void HistoryGrid::setCurrentRow(int row) {
    setCurrentIndex(m_model.index(row, 0));
}

int HistoryGrid::topRow() const {
    return verticalScrollBar()->value();
}

void HistoryGrid::setTopRow(int row) {
    // The scroll bar's range follows the rows just set; it keeps the value within that range,
    // so the last page stays full.
    updateGeometries();
    verticalScrollBar()->setValue(row);
}

void HistoryGrid::restoreViewState(HistoryViewState noted) {
    const HistoryViewState target = restoredViewState(noted, rowCount());
    setCurrentRow(target.currentRow);
    setTopRow(target.topRow);
}

QString HistoryGrid::counterText() const {
    return historyCounterText(currentRow(), rowCount());
}

void HistoryGrid::setRowNotes(const QStringList& notes) {
    m_notes = notes;
    viewport()->update();
}

QRect HistoryGrid::noteRect(int row) const {
    const QString note = rowNote(row);
    if (note.isEmpty())
        return {};
    return HistoryCellDelegate::noteRect(visualRect(m_model.index(row, 0)), fontMetrics(), note);
}

void HistoryGrid::request(bool deletion) {
    const int row = currentRow();
    if (row >= m_recordCount)
        return;
    if (deletion)
        Q_EMIT deleteRequested(row);
    else
        Q_EMIT alertRequested(row);
}

void HistoryGrid::keyPressEvent(QKeyEvent* event) {
    const bool menuKey = event->key() == Qt::Key_Menu ||
                         (event->key() == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier);
    if (menuKey) {
        const int row = currentRow();
        if (row < m_recordCount)
            Q_EMIT rowMenuRequested(
                row, viewport()->mapToGlobal(visualRect(m_model.index(row, 0)).center()));
        return;
    }
    switch (event->key()) {
    case Qt::Key_Delete:
        request(true);
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        request(false);
        return;
    default:
        QTableView::keyPressEvent(event);
    }
}

void HistoryGrid::mousePressEvent(QMouseEvent* event) {
    setFocus(Qt::MouseFocusReason);
    switch (event->button()) {
    case Qt::RightButton:
        request(true);
        return;
    case Qt::LeftButton:
        if (indexAt(event->position().toPoint()).isValid())
            QTableView::mousePressEvent(event);
        request(false);
        return;
    default:
        request(false);
        return;
    }
}

void HistoryGrid::mouseDoubleClickEvent(QMouseEvent* event) {
    // The second press of a double click arrives as this event only; it counts as a press.
    mousePressEvent(event);
    if (event->button() != Qt::LeftButton)
        return;
    const QPoint at = event->position().toPoint();
    const QModelIndex index = indexAt(at);
    if (index.isValid() && index.row() < m_recordCount && noteRect(index.row()).contains(at))
        Q_EMIT noteActivated(index.row());
}

void HistoryGrid::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
    QTableView::currentChanged(current, previous);
    Q_EMIT counterChanged(counterText());
}

} // namespace qelm
