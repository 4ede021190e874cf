#include "client/shell/WindowPlacement.h"

namespace qelm {
namespace {

constexpr int kMargin = 30;
constexpr int kHistoryBottomGap = 70;

} // namespace

QRect windowPlacement(ClientWindowKind kind, QSize screen, QSize window) {
    const int rightAligned = screen.width() - window.width() - kMargin;
    switch (kind) {
    case ClientWindowKind::History:
        return {rightAligned, screen.height() / 2, window.width(),
                screen.height() / 2 - kHistoryBottomGap};
    case ClientWindowKind::Send:
        return {rightAligned, kMargin, window.width(), window.height()};
    case ClientWindowKind::Settings:
        break;
    }
    return {kMargin, kMargin, window.width(), window.height()};
}

} // namespace qelm
