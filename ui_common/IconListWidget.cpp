#include "ui_common/IconListWidget.h"

#include "platform/icons/MessageIcons.h"

#include <QMouseEvent>

namespace qelm {

IconListWidget::IconListWidget(QWidget* parent)
    : QListWidget(parent) {
    setViewMode(QListView::ListMode);
    setFlow(QListView::LeftToRight);
    setWrapping(true);
    setResizeMode(QListView::Adjust);
    setMovement(QListView::Static);
    setIconSize(QSize(MessageIcons::kSize, MessageIcons::kSize));
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSpacing(1);
    fill();
}

void IconListWidget::fill() {
    clear();
    const QList<QPixmap> pictures = MessageIcons::messageList();
    for (int i = 0; i < pictures.size(); ++i)
        addItem(new QListWidgetItem(QIcon(pictures[i]), QStringLiteral("Icon%1").arg(i)));
    selectIcon(0);
}

int IconListWidget::selectedIcon() const {
    const QList<QListWidgetItem*> selected = selectedItems();
    return selected.isEmpty() ? -1 : row(selected.front());
}

void IconListWidget::selectIcon(int index) {
    if (index < 0 || index >= count()) {
        clearSelection();
        return;
    }
    setCurrentRow(index, QItemSelectionModel::ClearAndSelect);
}

void IconListWidget::mousePressEvent(QMouseEvent* event) {
    if (!indexAt(event->position().toPoint()).isValid()) {
        clearSelection();
        return;
    }
    QListWidget::mousePressEvent(event);
}

} // namespace qelm
