#include "platform/dialogs/Dialogs.h"

#include <QCoreApplication>
#include <QMessageBox>

namespace qelm {
namespace {

QString title() {
    return QCoreApplication::applicationName();
}

} // namespace

void MessageBoxDialogs::information(QWidget* parent, const QString& text) {
    // A plain message: no icon.
    QMessageBox box(QMessageBox::NoIcon, title(), text, QMessageBox::Ok, parent);
    box.exec();
}

void MessageBoxDialogs::error(QWidget* parent, const QString& text) {
    QMessageBox::critical(parent, title(), text);
}

bool MessageBoxDialogs::question(QWidget* parent, const QString& text) {
    // Escape and the close button count as No.
    return QMessageBox::warning(parent, title(), text, QMessageBox::Yes | QMessageBox::No,
                                QMessageBox::Yes) == QMessageBox::Yes;
}

} // namespace qelm
