#include "client/core/ServerList.h"

#include <QStringList>

namespace qelm {
namespace {

qint32 portOf(const QString& text) {
    bool ok = false;
    const qint32 port = text.toInt(&ok, 10);
    return ok ? port : 0;
}

ServerAddress addressOf(const QString& entry, qint32 defaultPort) {
    if (entry.startsWith(u'[')) {
        // "[v6]" or "[v6]:port"
        const qsizetype close = entry.indexOf(u']');
        if (close < 0)
            return {entry, defaultPort};
        const QString rest = entry.mid(close + 1);
        const QString host = entry.mid(1, close - 1);
        if (rest.isEmpty())
            return {host, defaultPort};
        return {host, rest.startsWith(u':') ? portOf(rest.mid(1)) : 0};
    }
    const qsizetype colon = entry.indexOf(u':');
    // No colon: a host alone. More than one: an IPv6 address without a port.
    if (colon < 0 || entry.indexOf(u':', colon + 1) >= 0)
        return {entry, defaultPort};
    return {entry.left(colon), portOf(entry.mid(colon + 1))};
}

} // namespace

QString ServerAddress::text() const {
    const QString shown = host.contains(u':') ? u'[' + host + u']' : host;
    return shown + u':' + QString::number(port);
}

QList<ServerAddress> serverList(const QString& hostNames, qint32 port) {
    QList<ServerAddress> servers;
    for (const QString& part : hostNames.split(u',')) {
        const QString entry = part.trimmed();
        if (!entry.isEmpty())
            servers.append(addressOf(entry, port));
    }
    return servers;
}

} // namespace qelm
