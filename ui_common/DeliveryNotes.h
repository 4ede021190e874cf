#pragma once

#include "ui_common/DeliverySource.h"
#include "ui_common/DeliveryStatusWindow.h"

#include <QAction>
#include <QMenu>
#include <QObject>
#include <memory>

namespace qelm {

class Dialogs;
class HistoryWindow;

// How far each message of a history window got: the rows carry their counts
// ("配信 37/40　既読 21"), taken from the source at each refill; on a row with counts the
// row menu's "配信状況" (menu key) or a double click on the counts opens the audience list of
// that message.
class DeliveryNotes final : public QObject {
    Q_OBJECT
public:
    // `window` and `dialogs` outlive the notes; the counts are shown at once.
    DeliveryNotes(HistoryWindow& window, std::unique_ptr<DeliverySource> source, Dialogs& dialogs);

    // The counts of the window's rows, as the source gives them now.
    void showCounts();
    // The audience list of the message in `row` ("配信状況"); nothing for a row without counts.
    void showDeliveryStatus(int row);

    QMenu& rowMenu() { return m_rowMenu; }
    QAction& deliveryStatusItem() { return *m_deliveryStatusItem; }
    DeliveryStatusWindow& deliveryStatusWindow() { return *m_deliveryStatus; }

private:
    HistoryWindow& m_window;
    std::unique_ptr<DeliverySource> m_source;
    Dialogs& m_dialogs;
    QMenu m_rowMenu;
    QAction* m_deliveryStatusItem;
    int m_menuRow = 0; // the row the menu was opened for
    DeliveryStatusWindow* m_deliveryStatus;
};

} // namespace qelm
