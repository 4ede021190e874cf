#pragma once

#include <QString>

class QWidget;

namespace qelm {

// The labels of the send windows: the caption left of each control, and the display times
// of the icons beside the icon list.
void labelBeside(QWidget* window, const QString& text, int top);
void displayTimeLabels(QWidget* window, int iconListTop);

} // namespace qelm
