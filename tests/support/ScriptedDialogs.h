#pragma once

#include "platform/dialogs/Dialogs.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <initializer_list>

namespace qelm {

// For tests: records every dialog and answers questions from a script given in advance.
// A question with no scripted answer left is answered No.
class ScriptedDialogs final : public Dialogs {
public:
    enum class Kind { Information, Error, Question };
    struct Shown {
        Kind kind;
        QString text;
    };

    void information(QWidget* parent, const QString& text) override;
    void error(QWidget* parent, const QString& text) override;
    bool question(QWidget* parent, const QString& text) override;

    // Answers for the coming questions, in order.
    void answer(std::initializer_list<bool> answers);
    int answersLeft() const { return static_cast<int>(m_answers.size()); }

    const QList<Shown>& shown() const { return m_shown; }
    // The texts of one kind, in the order shown.
    QStringList texts(Kind kind) const;
    // Questions asked while no scripted answer was left.
    int unansweredQuestions() const { return m_unanswered; }
    void clear();

private:
    QList<Shown> m_shown;
    QList<bool> m_answers;
    int m_unanswered = 0;
};

} // namespace qelm
