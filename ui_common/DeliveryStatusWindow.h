#pragma once

#include "common/DeliveryList.h"

#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QWidget>
#include <functional>

namespace qelm {

class Dialogs;

// "配信状況": the audience of one message, a row per PC (host, user, group, delivered time,
// read time; not-delivered PCs first, as the list comes), the message above and a count line
// ("配信 n/m　既読 k") below, with "更新" (load the list again) and "コピー" (the list as
// text on the clipboard). Loads through the given function; an error it throws is reported
// in an error box and leaves the list empty.
class DeliveryStatusWindow final : public QWidget {
    Q_OBJECT
public:
    using Load = std::function<QList<DeliveryEntry>()>;

    static inline const QString kCaption = QStringLiteral("配信状況");
    // Column headings, in column order.
    static const QStringList& headings();

    // `dialogs` outlives the window.
    DeliveryStatusWindow(Dialogs& dialogs, QWidget* parent = nullptr);

    // Shows the list of the message described by `title` (loaded at once).
    void showList(const QString& title, Load load);
    // Loads the list again (the button "更新").
    void reload();
    // The list as text: the title, the headings and a line per PC (fields separated by TAB),
    // then the count line; lines ended by CR LF.
    QString listText() const;
    // Puts listText() on the clipboard (the button "コピー").
    void copyList();

    QLabel& titleLabel() { return *m_title; }
    QTableWidget& table() { return *m_table; }
    QLabel& countLabel() { return *m_count; }
    QPushButton& updateButton() { return *m_update; }
    QPushButton& copyButton() { return *m_copy; }

private:
    void fill(const QList<DeliveryEntry>& entries);

    Dialogs& m_dialogs;
    Load m_load;
    QLabel* m_title;
    QTableWidget* m_table;
    QLabel* m_count;
    QPushButton* m_update;
    QPushButton* m_copy;
};

} // namespace qelm
