#pragma once

#include "client/core/ClientLogic.h"
#include "client/ui/ClientConfigForm.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QWidget>

namespace qelm {

class Dialogs;

// The client's settings window "設定 V1.2": server, port, group, user name and keywords
// (check interval, log file and log retention shown but disabled). OK applies them,
// reconnects, stores them and hides the window; Cancel puts the stored values back; the
// Startup button registers the program for the user's log-on. Not modal.
class Tfm_config2 final : public QWidget {
    Q_OBJECT
public:
    static constexpr QSize kClientSize{500, 387};
    static constexpr int kFontPoints = 8;

    // Everything passed outlives the window; the group list is asked of the server here.
    Tfm_config2(TClientLogic& logic, Dialogs& dialogs, QWidget* parent = nullptr);

    // FormCreate: the group list from the server, then every control from the settings.
    void FormCreate();
    void bt_OKClick();
    void bt_CancelClick();
    void bt_startupClick();

    // The controls' texts, and setting them (the group list stays).
    ClientConfigFields fields() const;
    void setFields(const ClientConfigFields& fields);

    QLineEdit& ed_HostName() { return *m_hostName; }
    QComboBox& ed_Port() { return *m_port; }
    QComboBox& ed_checkInterval() { return *m_checkInterval; }
    QLineEdit& ed_LogFileName() { return *m_logFileName; }
    QComboBox& ed_LogDeleteDays() { return *m_logDeleteDays; }
    QComboBox& ed_groupName() { return *m_groupName; }
    QLineEdit& ed_sender() { return *m_sender; }
    QPlainTextEdit& mm_Keyword() { return *m_keywords; }
    // 表示方法: 自動 / ウィンドウ / デスクトップ通知, the AlertStyle setting.
    QComboBox& cb_alertStyle() { return *m_alertStyle; }
    QPushButton& bt_startup() { return *m_startup; }
    QPushButton& bt_OK() { return *m_ok; }
    QPushButton& bt_Cancel() { return *m_cancel; }

Q_SIGNALS:
    // OK applied the settings and pointed the client at their server.
    void restarted();

private:
    TClientLogic& m_logic;
    Dialogs& m_dialogs;
    QLineEdit* m_hostName;
    QComboBox* m_port;
    QComboBox* m_checkInterval;
    QLineEdit* m_logFileName;
    QComboBox* m_logDeleteDays;
    QComboBox* m_groupName;
    QLineEdit* m_sender;
    QPlainTextEdit* m_keywords;
    QComboBox* m_alertStyle;
    QPushButton* m_startup;
    QPushButton* m_ok;
    QPushButton* m_cancel;
};

} // namespace qelm
