#pragma once

#include <QString>

class QWidget;

namespace qelm {

// The message boxes the windows show, behind one interface so that tests can answer them.
class Dialogs {
public:
    virtual ~Dialogs() = default;
    // A plain message with an OK button.
    virtual void information(QWidget* parent, const QString& text) = 0;
    // An error reported to the user (the program goes on).
    virtual void error(QWidget* parent, const QString& text) = 0;
    // A Yes/No question with a warning symbol; true only for Yes.
    virtual bool question(QWidget* parent, const QString& text) = 0;
};

// Modal QMessageBox dialogs titled with the application's name.
class MessageBoxDialogs final : public Dialogs {
public:
    void information(QWidget* parent, const QString& text) override;
    void error(QWidget* parent, const QString& text) override;
    bool question(QWidget* parent, const QString& text) override;
};

} // namespace qelm
