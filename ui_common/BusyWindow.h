#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

namespace qelm {

// While it lives, `window` shows the busy cursor and takes no input (mouse, keys, wheel), so
// a call it waits for cannot be started a second time from it; the other windows, the tray
// menu, the alerts and the timers go on. For the windows' calls to the server, which wait
// for their result while the event loop runs.
class BusyWindow final : public QObject {
public:
    explicit BusyWindow(QWidget* window);
    ~BusyWindow() override;
    BusyWindow(const BusyWindow&) = delete;
    BusyWindow& operator=(const BusyWindow&) = delete;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> m_window;
};

} // namespace qelm
