#pragma once

#include <QWidget>

namespace qelm {

// The small mark above a stack of desktop alerts that tells how many more wait for a place:
// "+N". A frameless, always-on-top window that never takes the focus; its owner places it
// and shows it while alerts wait.
class AlertQueueBadge final : public QWidget {
    Q_OBJECT
public:
    AlertQueueBadge();

    // Sets the number shown and fits the width to it.
    void setCount(int count);
    int count() const { return m_count; }
    QString text() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_count = 0;
};

} // namespace qelm
