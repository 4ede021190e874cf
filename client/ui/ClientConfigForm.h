#pragma once

#include "client/core/ClientLogic.h"

#include <QString>
#include <QStringList>

namespace qelm {

// The texts of the settings window's controls.
struct ClientConfigFields {
    QString hostName;
    QString port;
    QString checkInterval;
    QString logFileName;
    QString logDeleteDays;
    QString groupName;
    QString sender;
    QString keywords; // one keyword per line, lines ended by "\n"
    // 表示方法: "auto", "window" or "desktop" (AlertStyle).
    QString alertStyle = QStringLiteral("auto");
    bool operator==(const ClientConfigFields&) const = default;
};

// The controls' texts for the settings: numbers in decimal, keywords one per line.
ClientConfigFields configFieldsOf(const ClientSettings& settings);

// The group names of the server's group-names reply, taken apart by the loose tab split;
// none for an empty reply.
QStringList groupNamesOf(const QString& reply);

// Takes the fields into the settings in the order check interval, group, host, keywords
// (line breaks folded), log retention, log file, port, sender, alert style. A number that is not
// whole throws ConversionError there; the settings before it have been taken already.
void takeConfigFields(const ClientConfigFields& fields, ClientSettings& settings);

// Applies the settings' server: points the client's connection at cc_HostName and cc_Port,
// closes it and, unless the server is taken to be unreachable, opens it again; logs "Client
// restart OK [host/port]" when it is open, else "Client restart NG [host/port]"; writes the
// settings file; logs "config update". Throws Error when the server cannot be reached
// (nothing logged or written; the connection stays closed) and IoError when the settings
// file cannot be written. ClientStatus, cc_LastHostName and cc_LastPort stay as they are.
void restartClient(TClientLogic& logic);

} // namespace qelm
