#include "server/ui/ServerConfigForm.h"

#include "common/RecordCodec.h"
#include "platform/ini/IniFile.h"
#include "server/core/ServerClass.h"
#include "server/ui/DatabaseUrlMask.h"
#include "ui_common/FormValues.h"

namespace qelm::server {
namespace {

// The lines of a multi-line box as its line list holds them: a last line break ends the
// last line rather than starting an empty one.
QStringList memoLines(const QString& text) {
    if (text.isEmpty())
        return {};
    QStringList lines = text.split(u'\n');
    if (text.endsWith(u'\n'))
        lines.removeLast();
    return lines;
}

} // namespace

ServerConfigFields configFieldsOf(const ServerSettings& s) {
    ServerConfigFields f;
    f.dataFileName = s.sc_dataFileName;
    f.backupFileName = s.sc_backupFileName;
    f.pcCheckFileName = s.sc_pcCheckFileName;
    f.macAddrCheckFileName = s.sc_macAddrCheckFileName;
    f.logFileName = s.sc_logFileName;
    f.groupNames = tabSplit(s.sc_groupName, TabMode::Loose).join(u'\n');
    f.pcNameCheck = s.sc_pcNameCheck;
    f.macAddrCheck = s.sc_macAddrCheck;
    f.dataPreservationDays = QString::number(s.sc_dataPreservationDays);
    f.backupPreservationDays = QString::number(s.sc_backupPreservationDays);
    f.backupIntervalTime = QString::number(s.sc_backupIntervalTime);
    f.logDeleteDays = QString::number(s.sc_logDeleteDays);
    f.port = QString::number(s.sc_port);
    f.newPcsPerHour = QString::number(s.sc_newPcsPerHour);
    // Any value but 0 turns it on.
    f.metrics = s.sc_metrics != 0 ? 1 : 0;
    f.databaseUrl = maskedDatabaseUrl(s.sc_databaseUrl);
    return f;
}

void takeConfigFields(const ServerConfigFields& f, ServerSettings& s) {
    s.sc_dataFileName = f.dataFileName;
    s.sc_backupFileName = f.backupFileName;
    s.sc_backupIntervalTime = wholeNumber(f.backupIntervalTime);
    s.sc_dataPreservationDays = wholeNumber(f.dataPreservationDays);
    s.sc_backupPreservationDays = wholeNumber(f.backupPreservationDays);
    s.sc_groupName = tabJoin(memoLines(f.groupNames), TabMode::Loose);
    s.sc_pcNameCheck = f.pcNameCheck;
    s.sc_macAddrCheck = f.macAddrCheck;
    s.sc_logDeleteDays = wholeNumber(f.logDeleteDays);
    s.sc_pcCheckFileName = f.pcCheckFileName;
    s.sc_macAddrCheckFileName = f.macAddrCheckFileName;
    s.sc_logFileName = f.logFileName;
    s.sc_port = wholeNumber(f.port);
    s.sc_newPcsPerHour = wholeNumber(f.newPcsPerHour);
    if (f.metrics >= 0)
        s.sc_metrics = f.metrics;
}

void applyServerConfig(const ServerConfigFields& fields, TServerClass& server,
                       const MoveService& moveService, const MoveDataLock& moveDataLock) {
    ServerSettings settings = server.settings();
    // A port out of range changes nothing: no other field is applied, nothing is written.
    if (const auto port = IniFile::parseInteger(fields.port))
        ServerSettings::checkedPort(*port);
    // Nor does a data file that another server holds.
    if (moveDataLock && fields.dataFileName != settings.sc_dataFileName) {
        ServerSettings moved = settings;
        moved.sc_dataFileName = fields.dataFileName;
        moveDataLock(moved);
    }
    try {
        takeConfigFields(fields, settings);
    } catch (...) {
        // The values read before the failing field are in force, as each is taken at once.
        server.setSettings(settings);
        throw;
    }
    server.setSettings(settings);
    const bool active = moveService(settings.portNumber());
    server.unyolog2(active ? QStringLiteral("server restart OK")
                           : QStringLiteral("server restart NG"));
    server.iniFileWrite();
    server.unyolog2(QStringLiteral("config update"));
}

} // namespace qelm::server
