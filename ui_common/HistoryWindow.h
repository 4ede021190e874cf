#pragma once

#include "platform/alerts/AlertWindowManager.h"
#include "ui_common/AlertCopyMenu.h"
#include "ui_common/BottomPanel.h"
#include "ui_common/HistoryGrid.h"
#include "ui_common/HistorySource.h"

#include <QLabel>
#include <QPushButton>
#include <QWidget>
#include <memory>

namespace qelm {

class Dialogs;

// A history window: the grid of the source's messages, newest first, above a bottom panel
// with the row counter (left 24, top 16) and the button "更新" (143 x 25, anchored to the
// panel's right and bottom edges). It refills when it is shown, on "更新" (keeping the
// scroll position and the current row), after a deletion, and when asked (after a send).
// Delete asks "削除しますか？" of the source's deletable records; an alert shows the current row
// on the window's own alert manager, whose display time is never set (7000 ms), with the
// "コピー" menu. The client's and the server's history windows are this window with their
// own source, caption and extra panel controls.
class HistoryWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr int kUpdateButtonWidth = 143;
    static constexpr int kUpdateButtonHeight = 25;
    static inline const QString kDeleteQuestion = QStringLiteral("削除しますか？");

    // `dialogs` outlives the window. The window is filled at once (FormCreate).
    HistoryWindow(std::unique_ptr<HistorySource> source, Dialogs& dialogs, const QString& caption,
                  QWidget* parent = nullptr,
                  AlertWindowManager::TimeSource alertTime = AlertWindowManager::TimeSource::Timer);

    // FormCreate: the refill routine.
    void refill();
    // bt_updateClick: refill keeping the first visible row and the current row, then give
    // the grid the keyboard focus.
    void bt_updateClick();
    // After a send from a send window: refill; the grid takes the focus if the window shows.
    void refillAfterSend();
    // Delete the current row's message (the Delete key and the right button).
    void deleteCurrent();
    // Show the current row's message as an alert (Enter, left and middle button).
    void showCurrentAlert();

    // The lists of the last refill: SL and ML.
    const QStringList& records() const { return m_rows.records; }
    const QStringList& lines() const { return m_rows.lines; }

    HistoryGrid& grid() { return *m_grid; }
    BottomPanel& panel() { return *m_panel; }
    QLabel& counterLabel() { return *m_counter; }
    QPushButton& updateButton() { return *m_update; }
    AlertWindowManager& alertManager() { return m_alerts; }
    AlertCopyMenu& alertMenu() { return m_copyMenu; }
    HistorySource& source() { return *m_source; }

Q_SIGNALS:
    // A refill has replaced the lists (panels showing more than the counter update here).
    void refilled();

protected:
    // FormShow.
    void showEvent(QShowEvent* event) override;

private:
    // Refill and go back to the noted place.
    void refillKeeping(HistoryViewState noted);
    void report(const std::exception& error);

    std::unique_ptr<HistorySource> m_source;
    Dialogs& m_dialogs;
    HistoryRows m_rows;
    HistoryGrid* m_grid;
    BottomPanel* m_panel;
    QLabel* m_counter;
    QPushButton* m_update;
    AlertWindowManager m_alerts;
    AlertCopyMenu m_copyMenu{m_alerts};
};

} // namespace qelm
