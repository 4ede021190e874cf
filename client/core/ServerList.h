#pragma once

#include <QList>
#include <QString>

namespace qelm {

// One server the client may call: host name or IP address (an IPv6 address without its
// brackets) and port.
struct ServerAddress {
    QString host;
    qint32 port = 0;
    // "host:port" ("[v6]:port" for an IPv6 address), as the tooltip and the log name it.
    QString text() const;
    bool operator==(const ServerAddress&) const = default;
};

// The servers of the "HostName" setting: one host or several separated by commas, each
// optionally with its own port ("qelm1:8071", "[fe80::1]:8071"); an entry without one takes
// `port` (the "Port" setting). Spaces around entries and empty entries are left out. An
// entry's port that is not a whole number is kept as 0, which no call can use, so that a
// mistyped entry fails on its own instead of reaching another server's port.
QList<ServerAddress> serverList(const QString& hostNames, qint32 port);

} // namespace qelm
