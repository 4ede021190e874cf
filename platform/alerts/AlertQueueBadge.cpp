/*
 * Shows a "+N" count in a small frameless window painted in the alert colours; setCount stores the
 * number, resizes the window to fit its text and repaints.
 */
#include "platform/alerts/AlertQueueBadge.h"

#include "platform/alerts/AlertStyle.h"

#include <QPainter>
#include <algorithm>

namespace qelm {
namespace {
constexpr int kHeight = 20;
constexpr int kMinWidth = 40;
constexpr int kPadding = 8;
} // namespace

AlertQueueBadge::AlertQueueBadge()
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                           Qt::WindowDoesNotAcceptFocus) {
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::NoFocus);
    setWindowTitle(QStringLiteral("qelm"));
    // Gives the window its size before the owner sets any count.
    setCount(0);
}

void AlertQueueBadge::setCount(int count) {
    m_count = count;
    const QFontMetrics metrics(AlertStyle::captionFont());
    // Width is the caption-font text width plus 8 pixels each side, never under 40; height is
    // always 20.
    resize(std::max(kMinWidth, metrics.horizontalAdvance(text()) + 2 * kPadding), kHeight);
    update();
}

QString AlertQueueBadge::text() const {
    return QStringLiteral("+") + QString::number(m_count);
}

void AlertQueueBadge::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // Shrinking by one pixel keeps the right and bottom border lines inside the widget.
    const QRect box = rect().adjusted(0, 0, -1, -1);
    const AlertColours colours = AlertStyle::colours(palette());
    p.fillRect(box, colours.gradientTop);
    p.setPen(colours.border);
    p.drawRect(box);
    p.setPen(colours.text);
    p.setFont(AlertStyle::captionFont());
    p.drawText(rect(), Qt::AlignCenter, text());
}

} // namespace qelm
