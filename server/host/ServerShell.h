#pragma once

#include "common/HostIdentity.h"
#include "platform/datetime/DateTime.h"
#include "server/core/DataFileWatcher.h"
#include "server/core/ServerClass.h"
#include "server/host/BackupSchedule.h"

#include <QObject>
#include <QTimer>
#include <functional>
#include <memory>
#include <thread>

namespace qelm {

// The server process without its windows: the core object, the start sequence, the backup
// and sweep timers, and the end. The desktop shell adds the tray and windows around it.
class ServerShell : public QObject {
    Q_OBJECT
public:
    // Sweep of the register of active PCs.
    static constexpr int kSweepIntervalMs = 120000;
    // How often the backup's due time is looked at.
    static constexpr int kBackupCheckIntervalMs = 60000;

    using ErrorHandler = std::function<void(const QString&)>;

    // How the start-up backup ended.
    enum class StartUpBackup {
        Done,   // it ran and "Backup" is logged
        Failed, // it ended with an error, which was reported
        NotRun, // an earlier start step failed, or the service could not be started
    };
    // The line a headless server prints when the start-up backup has ended, such as
    // "QelmServer: start-up backup done": what scripts and tests wait for before they read
    // the files.
    static QString startUpBackupLine(StartUpBackup outcome);

    ServerShell(QString iniPath, const Clock& clock = SystemClock::instance(),
                const HostInfo& host = SystemHostInfo::instance(), QObject* parent = nullptr);
    ~ServerShell() override;

    TServerClass& server() { return m_server; }

    // Errors of the start steps and of timer runs go here (a message box on the desktop,
    // stderr when headless); the program goes on. Also called on the start-up backup's
    // thread.
    void setErrorHandler(ErrorHandler handler) { m_onError = std::move(handler); }

    // Reads then rewrites the settings, removes temporary files that a killed run left, reads
    // the delivery records, schedules the backup, logs "<QelmServer start>" and a line
    // "Temporary file removed: <path>" for each temporary file removed. Settings that cannot
    // be written are reported and logged ("Settings not saved: ...") and the start goes on;
    // so it does after reporting data, backup or log files that cannot be written. Any other
    // error skips the remaining steps and the start-up backup.
    // Then `serve` (starting the HTTP service) runs, whatever the steps gave, and the start-up
    // backup begins beside the service, on a thread of its own, so that no call waits for it:
    // it runs the backup and logs "Backup". When `serve` returns false it is not run.
    // startUpBackupEnded() tells the outcome, on this object's thread.
    void startUp(const std::function<bool()>& serve = {});
    // Returns once the start-up backup has ended (at once when none runs). end() waits too.
    void waitForStartUpBackup();
    // Writes the delivery records, then the end lines: "<Windows shutdown>" first when the
    // session ends.
    void end(bool sessionEnding);

    // Timer handlers, callable directly (tests set the clock instead of waiting).
    void Timer1Timer(); // runs the backup when due, then logs "Backup Timer Run"
    void Timer2Timer(); // the sweep of the register of active PCs; writes the delivery records
    // The data file watched for other programs' changes (they wake the held calls).
    const DataFileWatcher& dataFileWatcher() const { return m_dataWatcher; }

    const BackupSchedule* backupSchedule() const { return m_schedule.get(); }

Q_SIGNALS:
    void startUpBackupEnded(qelm::ServerShell::StartUpBackup outcome);

private:
    void report(const std::exception& e);
    // The start steps before the service; false when one failed (it was reported).
    bool startSteps();
    void startBackupBeside();
    void announce(StartUpBackup outcome);

    const Clock& m_clock;
    TServerClass m_server;
    DataFileWatcher m_dataWatcher{[this] { m_server.dataFileChanged(); },
                                  [this] {
                                      m_server.dataFileNoticed();
                                  }};
    std::unique_ptr<BackupSchedule> m_schedule;
    QTimer m_backupTimer;
    QTimer m_sweepTimer;
    ErrorHandler m_onError;
    // Last: it uses the members above, so it is joined before they go.
    std::thread m_startUpBackup;
};

} // namespace qelm
