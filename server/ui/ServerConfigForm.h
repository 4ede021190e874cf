#pragma once

#include "server/core/ServerSettings.h"

#include <QString>
#include <QStringList>
#include <functional>

namespace qelm {
class TServerClass;
} // namespace qelm

namespace qelm::server {

// The texts and choices of the settings window's controls.
struct ServerConfigFields {
    QString dataFileName;
    QString backupFileName;
    QString pcCheckFileName;
    QString macAddrCheckFileName;
    QString logFileName;
    QString groupNames;   // one name per line, lines ended by "\n"
    int pcNameCheck = 0;  // the selected item: 0 "無", 1 "有"; -1 for none
    int macAddrCheck = 0; // likewise
    QString dataPreservationDays;
    QString backupPreservationDays;
    QString backupIntervalTime;
    QString logDeleteDays;
    QString port;
    QString newPcsPerHour;
    int metrics = 1; // the selected item: 0 "無" (GET /metrics off), 1 "有"; -1 for none
    // Shown only (the settings file alone sets it), its passwords masked: never taken.
    QString databaseUrl;
    bool operator==(const ServerConfigFields&) const = default;
};

// The controls' contents for the settings: numbers in decimal, the group names one per line.
ServerConfigFields configFieldsOf(const ServerSettings& settings);

// Takes the fields into `settings` in the order of OK: data and backup file, backup
// interval, data and backup preservation days, group names (the lines joined by the loose tab
// join), the two checks, log keeping days, the three other file names, port, new PCs per hour,
// metrics (kept when no item is selected). A number that is not whole throws ConversionError
// there; the settings before it have been taken already. The database URL is not taken.
void takeConfigFields(const ServerConfigFields& fields, ServerSettings& settings);

// Moves the HTTP service to a port; true when it is active there afterwards. Throws
// rpc::RpcError when the port cannot be bound (the service stays where it was). Given by
// whoever wires the program.
using MoveService = std::function<bool(quint16 port)>;

// Takes the lock of the data file the settings name in place of the one held; throws Error
// naming the server that holds it (the old lock stays). Given by whoever wires the program.
using MoveDataLock = std::function<void(const ServerSettings& settings)>;

// OK of the settings window, all but the closing: the fields become the server's settings at
// once (as far as they could be read, also when one fails), the HTTP service moves to the
// port, "server restart OK" or "server restart NG" is logged, the settings file is written and
// "config update" logged. A field that is not a whole number throws ConversionError, a port
// that cannot be bound rpc::RpcError (the service stays where it was), a settings file that
// cannot be written IoError; after any of them nothing further is done. A new data file name
// first takes the data file's lock (moveDataLock, when given): when another server holds it,
// its Error is thrown before anything is applied.
void applyServerConfig(const ServerConfigFields& fields, TServerClass& server,
                       const MoveService& moveService, const MoveDataLock& moveDataLock = {});

} // namespace qelm::server
