#include "ui_common/SendFormLabels.h"

#include <QLabel>

namespace qelm {
namespace {
constexpr int kLabelLeft = 12;
constexpr int kLabelWidth = 76;
} // namespace

void labelBeside(QWidget* window, const QString& text, int top) {
    auto* label = new QLabel(text, window);
    label->setGeometry(kLabelLeft, top + 2, kLabelWidth, 17);
}

void displayTimeLabels(QWidget* window, int iconListTop) {
    // How long each icon's alert stays on the clients' screens.
    const char* const times[] = {"メッセージ表示時間", "Icon0 : 10秒", "Icon1-11 : 3分",
                                 "Icon12-15 : 60分"};
    for (int i = 0; i < 4; ++i) {
        auto* label = new QLabel(QString::fromUtf8(times[i]), window);
        label->setGeometry(i == 0 ? 210 : 220, iconListTop + 16 * i, 130, 16);
    }
}

} // namespace qelm
