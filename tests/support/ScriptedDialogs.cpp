#include "tests/support/ScriptedDialogs.h"

namespace qelm {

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
