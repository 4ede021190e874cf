#pragma once

#include <QList>
#include <QPointer>
#include <QWidget>

namespace qelm {

// The panel along the bottom edge of a history window, 44 pixels high. Widgets added with
// addLeft keep the place given; widgets added with addRight stay anchored to the panel's
// right and bottom edges, the first added rightmost.
class BottomPanel final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 44;
    static constexpr int kRightMargin = 16;
    static constexpr int kBottomMargin = 9;
    static constexpr int kSpacing = 8;

    explicit BottomPanel(QWidget* parent = nullptr);

    void addLeft(QWidget* widget, QPoint topLeft);
    void addRight(QWidget* widget);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeRight();

    QList<QPointer<QWidget>> m_right;
};

} // namespace qelm
