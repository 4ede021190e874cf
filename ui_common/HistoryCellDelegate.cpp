#include "ui_common/HistoryCellDelegate.h"

#include "platform/alerts/AlertStyle.h"

#include <QPainter>
#include <QPalette>

namespace qelm {
namespace {
constexpr int kTextMargin = 2;
constexpr int kNotePadding = 4;
} // namespace

QRect HistoryCellDelegate::noteRect(const QRect& cell, const QFontMetrics& metrics,
                                    const QString& note) {
    const int width = metrics.horizontalAdvance(note) + 2 * kNotePadding;
    const int height = metrics.height();
    return {cell.right() - width - kTextMargin + 1, cell.bottom() - height - kTextMargin + 1, width,
            height};
}

HistoryCellDelegate::Colours HistoryCellDelegate::colours(const QPalette& palette, bool focused) {
    if (!AlertStyle::isDark(palette))
        return {focused ? QColor(166, 202, 240) : QColor(Qt::white), Qt::black, Qt::darkBlue};
    if (focused)
        return {palette.color(QPalette::Highlight), palette.color(QPalette::HighlightedText),
                palette.color(QPalette::HighlightedText)};
    return {palette.color(QPalette::Base), palette.color(QPalette::Text),
            palette.color(QPalette::Link)};
}

QString HistoryCellDelegate::drawnText(const QString& cellText) {
    QString text = cellText.left(kMaxCharacters);
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(u'\r', u'\n');
    return text;
}

void HistoryCellDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                const QModelIndex& index) const {
    // The view marks its current index with HasFocus only while it has the keyboard focus.
    const bool focused = option.state.testFlag(QStyle::State_HasFocus);
    painter->save();
    painter->setClipRect(option.rect);
    const Colours colour = colours(option.palette, focused);
    painter->fillRect(option.rect, colour.ground);
    painter->setFont(option.font);
    painter->setPen(colour.text);
    const QRect box = option.rect.adjusted(kTextMargin, kTextMargin, -kTextMargin, 0);
    painter->drawText(box, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap | Qt::TextExpandTabs,
                      drawnText(index.data(Qt::DisplayRole).toString()));
    const QString note = m_noteOf ? m_noteOf(index.row()) : QString();
    if (!note.isEmpty()) {
        const QRect box = noteRect(option.rect, option.fontMetrics, note);
        painter->fillRect(box, colour.ground);
        painter->setPen(colour.note);
        painter->drawText(box, Qt::AlignCenter, note);
    }
    painter->restore();
}

} // namespace qelm
