#include "ui_common/BottomPanel.h"

namespace qelm {

BottomPanel::BottomPanel(QWidget* parent)
    : QWidget(parent) {
    setFixedHeight(kHeight);
}

void BottomPanel::addLeft(QWidget* widget, QPoint topLeft) {
    widget->setParent(this);
    widget->move(topLeft);
    widget->show();
}

void BottomPanel::addRight(QWidget* widget) {
    widget->setParent(this);
    m_right.append(widget);
    widget->show();
    placeRight();
}

void BottomPanel::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeRight();
}

void BottomPanel::placeRight() {
    int right = width() - kRightMargin;
    for (const QPointer<QWidget>& w : m_right) {
        if (!w)
            continue;
        const QSize size = w->size();
        w->move(right - size.width(), height() - kBottomMargin - size.height());
        right -= size.width() + kSpacing;
    }
}

} // namespace qelm
