#pragma once

#include "server/ui/ServerConfigForm.h"

#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QWidget>

namespace qelm {
class Dialogs;
class TServerClass;
} // namespace qelm

namespace qelm::server {

// The operator's settings window "設定 V1.2": every server setting. OK applies them at once,
// moves the HTTP service to the chosen port, writes the settings file, logs and hides the
// window; when a step fails the error is shown and the window stays open. Cancel puts the
// current settings back and hides it. "スタートアップ登録" registers the program for the
// user's log-on. Closing it with its close box only hides it, keeping what was typed.
// Below the numbers, the PCs that sign their calls with a key (PC keys), listed afresh each
// time the window shows; "解除" forgets the selected PC's key after asking, so that the PC
// binds a new one. Below the group names, the database URL, shown read-only with its
// passwords masked: only the settings file sets it.
class Tfm_ServerConfig final : public QWidget {
    Q_OBJECT
public:
    static constexpr QSize kClientSize{649, 426};
    static constexpr int kFontPoints = 8;

    // Everything passed outlives the window. The controls are filled at once.
    Tfm_ServerConfig(TServerClass& server, MoveService moveService, Dialogs& dialogs,
                     QWidget* parent = nullptr);

    // Set by whoever wires the program: OK then moves the data lock with the data file.
    void setMoveDataLock(MoveDataLock moveDataLock) { m_moveDataLock = std::move(moveDataLock); }

    // FormCreate: every control from the current settings.
    void FormCreate();
    void bt_okClick();
    void bt_cancelClick();
    void bt_startupClick();
    void bt_forgetPcKeyClick();
    // The list of PCs with keys, from the server.
    void fillPcKeys();

    ServerConfigFields fields() const;
    void setFields(const ServerConfigFields& fields);

    QLineEdit& Edit_dataFileName() { return *m_dataFileName; }
    QLineEdit& Edit_backupFileName() { return *m_backupFileName; }
    QLineEdit& Edit_pcNameCheckFile() { return *m_pcCheckFileName; }
    QLineEdit& Edit_macAddrCheckFile() { return *m_macAddrCheckFileName; }
    QLineEdit& Edit_logFileName() { return *m_logFileName; }
    QPlainTextEdit& mm_groupName() { return *m_groupNames; }
    QComboBox& Edit_pcNameCheck() { return *m_pcNameCheck; }
    QComboBox& Edit_macAddrCheck() { return *m_macAddrCheck; }
    QComboBox& Edit_dataPreservationDays() { return *m_dataPreservationDays; }
    QComboBox& Edit_backupPreservationDays() { return *m_backupPreservationDays; }
    QComboBox& Edit_backupIntervalTime() { return *m_backupIntervalTime; }
    QComboBox& Edit_logDaleteDays() { return *m_logDeleteDays; }
    QComboBox& Edit_port() { return *m_port; }
    QComboBox& Edit_newPcsPerHour() { return *m_newPcsPerHour; }
    QComboBox& Edit_metrics() { return *m_metrics; }
    QLineEdit& Edit_databaseUrl() { return *m_databaseUrl; }
    QPushButton& bt_ok() { return *m_ok; }
    QPushButton& bt_cancel() { return *m_cancel; }
    QPushButton& bt_startup() { return *m_startup; }
    QListWidget& lb_pcKeys() { return *m_pcKeys; }
    QPushButton& bt_forgetPcKey() { return *m_forgetPcKey; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    TServerClass& m_server;
    MoveService m_moveService;
    MoveDataLock m_moveDataLock;
    Dialogs& m_dialogs;
    QLineEdit* m_dataFileName;
    QLineEdit* m_backupFileName;
    QLineEdit* m_pcCheckFileName;
    QLineEdit* m_macAddrCheckFileName;
    QLineEdit* m_logFileName;
    QPlainTextEdit* m_groupNames;
    QComboBox* m_pcNameCheck;
    QComboBox* m_macAddrCheck;
    QComboBox* m_dataPreservationDays;
    QComboBox* m_backupPreservationDays;
    QComboBox* m_backupIntervalTime;
    QComboBox* m_logDeleteDays;
    QComboBox* m_port;
    QComboBox* m_newPcsPerHour;
    QComboBox* m_metrics;
    QLineEdit* m_databaseUrl;
    QPushButton* m_ok;
    QPushButton* m_cancel;
    QPushButton* m_startup;
    QListWidget* m_pcKeys;
    QPushButton* m_forgetPcKey;
};

} // namespace qelm::server
