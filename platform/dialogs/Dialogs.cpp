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

void ScriptedDialogs::information(QWidget*, const QString& text) {
    m_shown.append({Kind::Information, text});
}

void ScriptedDialogs::error(QWidget*, const QString& text) {
    m_shown.append({Kind::Error, text});
}

bool ScriptedDialogs::question(QWidget*, const QString& text) {
    m_shown.append({Kind::Question, text});
    if (m_answers.isEmpty()) {
        ++m_unanswered;
        return false;
    }
    return m_answers.takeFirst();
}

void ScriptedDialogs::answer(std::initializer_list<bool> answers) {
    for (const bool a : answers)
        m_answers.append(a);
}

QStringList ScriptedDialogs::texts(Kind kind) const {
    QStringList list;
    for (const Shown& s : m_shown) {
        if (s.kind == kind)
            list.append(s.text);
    }
    return list;
}

void ScriptedDialogs::clear() {
    m_shown.clear();
    m_answers.clear();
    m_unanswered = 0;
}

} // namespace qelm
