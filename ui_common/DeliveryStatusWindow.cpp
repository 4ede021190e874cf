#include "ui_common/DeliveryStatusWindow.h"

#include "platform/dialogs/Dialogs.h"
#include "ui_common/BusyWindow.h"
#include "ui_common/FormValues.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QVBoxLayout>

namespace qelm {
const QStringList& DeliveryStatusWindow::headings() {
    static const QStringList h{QStringLiteral("ホスト名"), QStringLiteral("利用者"),
                               QStringLiteral("グループ"), QStringLiteral("配信日時"),
                               QStringLiteral("既読日時")};
    return h;
}

DeliveryStatusWindow::DeliveryStatusWindow(Dialogs& dialogs, QWidget* parent)
    : QWidget(parent, Qt::Window)
    , m_dialogs(dialogs)
    , m_title(new QLabel(this))
    , m_table(new QTableWidget(0, int(headings().size()), this))
    , m_count(new QLabel(this))
    , m_update(new QPushButton(QStringLiteral("更新"), this))
    , m_copy(new QPushButton(QStringLiteral("コピー"), this)) {
    setWindowTitle(kCaption);
    setObjectName(QStringLiteral("fm_deliveryStatus"));
    m_title->setObjectName(QStringLiteral("lb_message"));
    m_table->setObjectName(QStringLiteral("sg_audience"));
    m_count->setObjectName(QStringLiteral("lb_deliveryCount"));
    m_update->setObjectName(QStringLiteral("bt_update"));
    m_copy->setObjectName(QStringLiteral("bt_copy"));

    m_title->setTextFormat(Qt::PlainText);
    m_table->setHorizontalHeaderLabels(headings());
    m_table->verticalHeader()->hide();
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->horizontalHeader()->setStretchLastSection(true);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_count, 1);
    buttons->addWidget(m_copy);
    buttons->addWidget(m_update);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_title);
    layout->addWidget(m_table, 1);
    layout->addLayout(buttons);
    resize(640, 400);

    connect(m_update, &QPushButton::clicked, this, &DeliveryStatusWindow::reload);
    connect(m_copy, &QPushButton::clicked, this, &DeliveryStatusWindow::copyList);
}

void DeliveryStatusWindow::showList(const QString& title, Load load) {
    m_title->setText(title);
    m_load = std::move(load);
    reload();
    show();
    raise();
}

void DeliveryStatusWindow::reload() {
    if (!m_load)
        return;
    try {
        const BusyWindow busy(this);
        fill(m_load());
    } catch (const std::exception& error) {
        fill({});
        m_dialogs.error(this, errorMessage(error));
    }
}

void DeliveryStatusWindow::fill(const QList<DeliveryEntry>& entries) {
    m_table->setRowCount(int(entries.size()));
    for (int row = 0; row < entries.size(); ++row) {
        const DeliveryEntry& e = entries[row];
        const QStringList cells{e.hostName, e.sender, e.groupName, deliveryTimeText(e.delivered),
                                deliveryTimeText(e.read)};
        for (int column = 0; column < cells.size(); ++column)
            m_table->setItem(row, column, new QTableWidgetItem(cells[column]));
    }
    m_table->resizeColumnsToContents();
    m_count->setText(deliveryCountsText(deliveryCounts(entries)));
}

QString DeliveryStatusWindow::listText() const {
    const QString lineEnd = QStringLiteral("\r\n");
    QString text = m_title->text() + lineEnd + headings().join(u'\t') + lineEnd;
    for (int row = 0; row < m_table->rowCount(); ++row) {
        QStringList cells;
        for (int column = 0; column < m_table->columnCount(); ++column) {
            const QTableWidgetItem* item = m_table->item(row, column);
            cells.append(item ? item->text() : QString());
        }
        text += cells.join(u'\t') + lineEnd;
    }
    return text + m_count->text() + lineEnd;
}

void DeliveryStatusWindow::copyList() {
    QGuiApplication::clipboard()->setText(listText());
}

} // namespace qelm
