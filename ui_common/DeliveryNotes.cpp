#include "ui_common/DeliveryNotes.h"

#include "platform/dialogs/Dialogs.h"
#include "ui_common/BusyWindow.h"
#include "ui_common/FormValues.h"
#include "ui_common/HistoryWindow.h"

namespace qelm {

DeliveryNotes::DeliveryNotes(HistoryWindow& window, std::unique_ptr<DeliverySource> source,
                             Dialogs& dialogs)
    : QObject(&window)
    , m_window(window)
    , m_source(std::move(source))
    , m_dialogs(dialogs)
    , m_deliveryStatusItem(m_rowMenu.addAction(DeliveryStatusWindow::kCaption))
    , m_deliveryStatus(new DeliveryStatusWindow(dialogs, &window)) {
    m_deliveryStatusItem->setObjectName(QStringLiteral("N_deliveryStatus"));
    HistoryGrid& grid = window.grid();
    connect(&window, &HistoryWindow::refilled, this, &DeliveryNotes::showCounts);
    connect(&grid, &HistoryGrid::noteActivated, this, &DeliveryNotes::showDeliveryStatus);
    connect(&grid, &HistoryGrid::rowMenuRequested, this, [this](int row, const QPoint& at) {
        if (m_window.grid().rowNote(row).isEmpty())
            return;
        m_menuRow = row;
        m_rowMenu.popup(at);
    });
    connect(m_deliveryStatusItem, &QAction::triggered, this,
            [this] { showDeliveryStatus(m_menuRow); });
    showCounts();
}

void DeliveryNotes::showCounts() {
    QStringList notes;
    if (!m_window.records().isEmpty()) {
        const BusyWindow busy(&m_window);
        for (const auto& counts : m_source->counts(m_window.records()))
            notes.append(counts ? deliveryCountsText(*counts) : QString());
    }
    m_window.grid().setRowNotes(notes);
}

void DeliveryNotes::showDeliveryStatus(int row) {
    if (row < 0 || row >= m_window.records().size() || m_window.grid().rowNote(row).isEmpty())
        return;
    MessageKey key;
    try {
        key = messageKey(m_window.records()[row]);
    } catch (const std::exception& error) {
        m_dialogs.error(&m_window, errorMessage(error));
        return;
    }
    // The display line's first line: time, group, keyword and sender.
    const QString title =
        m_window.lines()[row].section(QStringLiteral("\r\n"), 0, 0).section(u'\t', 0, 0);
    m_deliveryStatus->showList(title, [this, key] { return m_source->audience(key); });
}

} // namespace qelm
