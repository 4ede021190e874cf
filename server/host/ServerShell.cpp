#include "server/host/ServerShell.h"

#include "platform/errors/Errors.h"
#include "server/pgstore/PgServerStore.h"

namespace qelm {

ServerShell::ServerShell(QString iniPath, const Clock& clock, const HostInfo& host, QObject* parent)
    : QObject(parent)
    , m_clock(clock)
    , m_server(std::move(iniPath), clock, host) {
    m_sweepTimer.setInterval(kSweepIntervalMs);
    connect(&m_sweepTimer, &QTimer::timeout, this, &ServerShell::Timer2Timer);
    m_sweepTimer.start();
    m_backupTimer.setInterval(kBackupCheckIntervalMs);
    connect(&m_backupTimer, &QTimer::timeout, this, &ServerShell::Timer1Timer);
}

ServerShell::~ServerShell() {
    waitForStartUpBackup();
}

void ServerShell::report(const std::exception& e) {
    if (m_onError)
        m_onError(reasonOf(e));
}

void ServerShell::startUp(const std::function<bool()>& serve) {
    const bool started = startSteps();
    const bool serving = !serve || serve();
    if (started && serving)
        startBackupBeside();
    else
        announce(StartUpBackup::NotRun);
}

bool ServerShell::startSteps() {
    try {
        m_server.iniFileRead();
        // Settings that cannot be stored (a read-only folder) are reported, and the server
        // runs on with what it read: the backups must not stop for it.
        QString settingsError;
        try {
            m_server.iniFileWrite();
        } catch (const IoError& e) {
            settingsError = e.message();
            report(e);
        }
        // With a database the server keeps its messages, roster and keys there; the settings
        // and the log stay in files.
        if (const QString url = m_server.settings().sc_databaseUrl; !url.isEmpty())
            m_server.useStore(std::make_unique<PgServerStore>(url, m_clock));
        const QStringList removed = m_server.removeStrayTemporaries();
        m_server.loadDeliveries();
        m_server.dataFileWatched(m_dataWatcher.watch(m_server.settings().sc_dataFileName));
        m_schedule =
            std::make_unique<BackupSchedule>(m_clock, m_server.settings().sc_backupIntervalTime);
        if (m_schedule->enabled())
            m_backupTimer.start();
        m_server.unyolog2(QStringLiteral("<QelmServer start>"));
        if (!settingsError.isEmpty())
            m_server.unyolog2(QStringLiteral("Settings not saved: ") + settingsError);
        for (const QString& path : removed)
            m_server.unyolog2(QStringLiteral("Temporary file removed: ") + path);
        // Posts would fail on such files: say so now rather than at the first post.
        for (const QString& problem : m_server.unwritableFiles())
            report(IoError(problem));
        return true;
    } catch (const std::exception& e) {
        report(e);
        return false;
    }
}

void ServerShell::startBackupBeside() {
    waitForStartUpBackup();
    // The core keeps its files consistent for the calls that come meanwhile: the backup file
    // is the run's own, the data file is rewritten under the store's writer lock.
    m_startUpBackup = std::thread([this] {
        StartUpBackup outcome = StartUpBackup::Failed;
        try {
            m_server.backup();
            m_server.unyolog2(QStringLiteral("Backup"));
            outcome = StartUpBackup::Done;
        } catch (const std::exception& e) {
            report(e);
        }
        announce(outcome);
    });
}

void ServerShell::announce(StartUpBackup outcome) {
    // Queued: the signal comes on this object's thread, after startUp() returned.
    QMetaObject::invokeMethod(
        this, [this, outcome] { Q_EMIT startUpBackupEnded(outcome); }, Qt::QueuedConnection);
}

void ServerShell::waitForStartUpBackup() {
    if (m_startUpBackup.joinable())
        m_startUpBackup.join();
}

QString ServerShell::startUpBackupLine(StartUpBackup outcome) {
    switch (outcome) {
    case StartUpBackup::Done:
        return QStringLiteral("QelmServer: start-up backup done");
    case StartUpBackup::Failed:
        return QStringLiteral("QelmServer: start-up backup failed");
    case StartUpBackup::NotRun:
        break;
    }
    return QStringLiteral("QelmServer: start-up backup not run");
}

void ServerShell::Timer1Timer() {
    if (!m_schedule || !m_schedule->takeDue())
        return;
    try {
        m_server.backup();
        m_server.unyolog2(QStringLiteral("Backup Timer Run"));
    } catch (const std::exception& e) {
        report(e);
    }
}

void ServerShell::Timer2Timer() {
    // The settings window may have named another data file.
    m_server.dataFileWatched(m_dataWatcher.watch(m_server.settings().sc_dataFileName));
    try {
        m_server.sweepActivePcList();
    } catch (const std::exception& e) {
        report(e);
    }
    // The roster and its deliveries are written here, never on a poll.
    try {
        m_server.saveDeliveries();
    } catch (const std::exception& e) {
        report(e);
    }
}

void ServerShell::end(bool sessionEnding) {
    // The start-up backup's "Backup" comes before the end lines.
    waitForStartUpBackup();
    m_backupTimer.stop();
    m_sweepTimer.stop();
    try {
        m_server.saveDeliveries();
    } catch (const std::exception& e) {
        report(e);
    }
    if (sessionEnding)
        m_server.unyolog2(QStringLiteral("<Windows shutdown>"));
    m_server.unyolog2(QStringLiteral("<QelmServer end>"));
}

} // namespace qelm
