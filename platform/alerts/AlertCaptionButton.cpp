/*
 * Draws a flat 16-pixel caption button in the alert colours of its palette, showing one of three
 * glyphs. Only the pin is checkable, and its checked state is what the alert reads as pinned. A
 * frame appears while the button is pressed, checked or hovered.
 */
#include "platform/alerts/AlertCaptionButton.h"

#include "platform/alerts/AlertStyle.h"

#include <QPainter>

namespace qelm {

AlertCaptionButton::AlertCaptionButton(Glyph glyph, QWidget* parent)
    : QAbstractButton(parent)
    , m_glyph(glyph) {
    setFocusPolicy(Qt::NoFocus);
    // Makes Qt repaint on enter and leave, so the underMouse() hover frame appears and disappears.
    setAttribute(Qt::WA_Hover);
    setCheckable(glyph == Glyph::Pin);
    resize(kSize, kSize);
    setToolTip(glyph == Glyph::DropDown ? QStringLiteral("メニュー")
               : glyph == Glyph::Pin    ? QStringLiteral("固定")
                                        : QStringLiteral("閉じる"));
}

void AlertCaptionButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // The half-pixel inset puts the one-pixel pen on whole pixels inside the 16 x 16 rectangle.
    const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const AlertColours colours = AlertStyle::colours(palette());
    if (isDown() || isChecked() || underMouse()) {
        p.setPen(colours.buttonEdge);
        // A checked pin that is not pressed shows the hover fill.
        p.setBrush(isDown() ? colours.buttonDown : colours.buttonHover);
        p.drawRect(frame);
    }
    // Antialiasing starts after the frame, so the frame stays sharp and only the glyph is
    // smoothed.
    p.setRenderHint(QPainter::Antialiasing);
    const QColor ink = colours.text;
    switch (m_glyph) {
    case Glyph::DropDown:
        p.setPen(Qt::NoPen);
        p.setBrush(ink);
        p.drawPolygon(QPolygonF{{4.5, 6.5}, {11.5, 6.5}, {8, 10.5}});
        break;
    case Glyph::Pin:
        drawPin(p, colours);
        break;
    case Glyph::Close:
        p.setPen(QPen(ink, 1.6, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(4.5, 4.5), QPointF(11.5, 11.5));
        p.drawLine(QPointF(11.5, 4.5), QPointF(4.5, 11.5));
        break;
    }
}

// Unpinned: the pin lies on its side; pinned: it stands pushed in.
void AlertCaptionButton::drawPin(QPainter& p, const AlertColours& colours) const {
    p.setPen(QPen(colours.text, 1.0));
    if (isChecked()) {
        p.setBrush(colours.text);
        // Checked: a filled block above a crossbar and a vertical line below it.
        p.drawRect(QRectF(6.5, 3.5, 3, 5));
        p.drawLine(QPointF(4, 9.5), QPointF(12, 9.5));
        p.drawLine(QPointF(8, 9.5), QPointF(8, 13.5));
    } else {
        // Unchecked: the same parts turned on their side, the block filled with the lower gradient
        // colour.
        p.setBrush(colours.gradientBottom);
        p.drawRect(QRectF(7.5, 6.5, 5, 3));
        p.drawLine(QPointF(6.5, 4), QPointF(6.5, 12));
        p.drawLine(QPointF(2.5, 8), QPointF(6.5, 8));
    }
}

} // namespace qelm
