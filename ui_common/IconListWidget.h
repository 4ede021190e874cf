#pragma once

#include <QListWidget>

namespace qelm {

// The icon list of the send windows: one item per picture of the message icon set, in
// order, captioned "Icon" and its index ("Icon0" to "Icon15"), laid out left to right like a
// small-icon list view. A click beside the items leaves none selected.
class IconListWidget final : public QListWidget {
    Q_OBJECT
public:
    explicit IconListWidget(QWidget* parent = nullptr);

    // Clears the list, adds the items of the message icon set and selects the first.
    void fill();
    // The index of the selected item; -1 when none is selected.
    int selectedIcon() const;
    void selectIcon(int index);

protected:
    void mousePressEvent(QMouseEvent* event) override;
};

} // namespace qelm
