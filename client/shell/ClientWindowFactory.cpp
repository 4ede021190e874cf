#include "client/shell/ClientWindowFactory.h"

namespace qelm {
namespace {

// Stands in for a client window until the real one is plugged in here.
std::unique_ptr<QWidget> placeholderWindow(const QString& caption, QSize size) {
    auto window = std::make_unique<QWidget>();
    window->setWindowTitle(caption);
    window->resize(size);
    return window;
}

} // namespace

ClientWindowSet createClientWindows(Tfm_Main& /*main*/) {
    ClientWindowSet set;
    set.config = placeholderWindow(QStringLiteral("設定 V1.2"), {420, 360});
    set.sendMsg = placeholderWindow(QStringLiteral("メッセージ送信"), {480, 400});
    set.msgList = placeholderWindow(QStringLiteral("履歴表示"), {640, 400});
    return set;
}

} // namespace qelm
