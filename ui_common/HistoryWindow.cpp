#include "ui_common/HistoryWindow.h"

#include "platform/dialogs/Dialogs.h"
#include "ui_common/BusyWindow.h"
#include "ui_common/FormValues.h"

#include <QShowEvent>
#include <QVBoxLayout>

namespace qelm {

HistoryWindow::HistoryWindow(std::unique_ptr<HistorySource> source, Dialogs& dialogs,
                             const QString& caption, QWidget* parent,
                             AlertWindowManager::TimeSource alertTime)
    : QWidget(parent)
    , m_source(std::move(source))
    , m_dialogs(dialogs)
    , m_grid(new HistoryGrid(this))
    , m_panel(new BottomPanel(this))
    , m_counter(new QLabel(m_panel))
    , m_update(new QPushButton(QStringLiteral("更新"), m_panel))
    , m_alerts(nullptr, alertTime) {
    setWindowTitle(caption);
    // Beside the alerts of the main window, which stand at the same corner.
    m_alerts.setCornerOffset(AlertWindowManager::besideCorner());
    setObjectName(QStringLiteral("fm_msgList"));
    m_grid->setObjectName(QStringLiteral("StringGrid1"));
    m_panel->setObjectName(QStringLiteral("Panel1"));
    m_counter->setObjectName(QStringLiteral("lb_msgCount"));
    m_update->setObjectName(QStringLiteral("bt_update"));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_grid, 1);
    layout->addWidget(m_panel);

    m_update->resize(kUpdateButtonWidth, kUpdateButtonHeight);
    m_panel->addLeft(m_counter, QPoint(24, 16));
    m_panel->addRight(m_update);
    resize(HistoryGrid::kColumnWidth + 24, 480);

    connect(m_grid, &HistoryGrid::counterChanged, m_counter, [this](const QString& text) {
        m_counter->setText(text);
        m_counter->adjustSize();
    });
    connect(m_grid, &HistoryGrid::deleteRequested, this, &HistoryWindow::deleteCurrent);
    connect(m_grid, &HistoryGrid::alertRequested, this, &HistoryWindow::showCurrentAlert);
    connect(m_update, &QPushButton::clicked, this, &HistoryWindow::bt_updateClick);

    refill();
}

void HistoryWindow::refill() {
    HistoryRows rows;
    try {
        const BusyWindow busy(this);
        rows = m_source->load();
    } catch (const std::exception& error) {
        // The grid shows nothing of the earlier filling either way.
        m_rows = {};
        m_grid->setLines({});
        report(error);
        Q_EMIT refilled();
        return;
    }
    m_rows = std::move(rows);
    m_grid->setLines(m_rows.lines);
    Q_EMIT refilled();
}

void HistoryWindow::refillKeeping(HistoryViewState noted) {
    refill();
    m_grid->restoreViewState(noted);
}

void HistoryWindow::bt_updateClick() {
    refillKeeping(m_grid->viewState());
    m_grid->setFocus(Qt::OtherFocusReason);
}

void HistoryWindow::refillAfterSend() {
    refill();
    if (isVisible())
        m_grid->setFocus(Qt::OtherFocusReason);
}

void HistoryWindow::deleteCurrent() {
    const int row = m_grid->currentRow();
    if (row >= m_rows.records.size())
        return;
    const QString record = m_rows.records[row];
    const HistoryViewState noted = m_grid->viewState();
    try {
        if (!m_source->mayDelete(record))
            return;
        if (!m_dialogs.question(this, kDeleteQuestion))
            return;
        const BusyWindow busy(this);
        if (!m_source->deleteRecord(record))
            return;
    } catch (const std::exception& error) {
        report(error);
        return;
    }
    refillKeeping(noted);
}

void HistoryWindow::showCurrentAlert() {
    const int row = m_grid->currentRow();
    if (row >= m_rows.records.size())
        return;
    try {
        const AlertMessage alert = m_source->alertOf(m_rows.records[row]);
        m_alerts.show(alert.caption, alert.text, alert.imageIndex, alert.data);
    } catch (const std::exception& error) {
        report(error);
    }
}

void HistoryWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!event->spontaneous())
        refill();
}

void HistoryWindow::report(const std::exception& error) {
    m_dialogs.error(this, errorMessage(error));
}

} // namespace qelm
