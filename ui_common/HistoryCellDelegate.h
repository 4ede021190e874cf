#pragma once

#include <QColor>
#include <QStyledItemDelegate>
#include <functional>

namespace qelm {

// Draws one history cell: the current row in sky blue while its grid has the keyboard focus,
// every other cell in white with black text (under a dark palette: the palette's highlight and
// base, with its text colours); the text (at most its first kMaxCharacters characters) wrapped
// at word boundaries and at its line breaks, cut off where the row ends. A row may carry a
// note (the delivery counts), drawn in the cell's bottom right corner over the text.
class HistoryCellDelegate final : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int kMaxCharacters = 5000;
    using NoteOf = std::function<QString(int row)>;

    explicit HistoryCellDelegate(NoteOf noteOf, QObject* parent = nullptr)
        : QStyledItemDelegate(parent)
        , m_noteOf(std::move(noteOf)) {}

    // Where a note is drawn in a cell.
    static QRect noteRect(const QRect& cell, const QFontMetrics& metrics, const QString& note);

    struct Colours {
        QColor ground;
        QColor text;
        QColor note;
        bool operator==(const Colours&) const = default;
    };
    static Colours colours(const QPalette& palette, bool focused);
    // The text as drawn: the first kMaxCharacters characters, CR LF as one line break.
    static QString drawnText(const QString& cellText);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;

private:
    NoteOf m_noteOf;
};

} // namespace qelm
