/*
 * Turns the host names into start-up lines, one per non-empty host; hosts are compared without
 * regard to case, and the first spelling is kept.
 */
#include "server/host/ServiceAddresses.h"

namespace qelm {

QStringList serviceAddressLines(const ServerSettings& settings, quint16 port,
                                const QStringList& hosts) {
    // Any certificate file path switches every line to https.
    const QString scheme =
        settings.sc_tlsCertFile.isEmpty() ? QStringLiteral("http") : QStringLiteral("https");
    QStringList seen;
    QStringList lines;
    for (const QString& host : hosts) {
        // So "PC01" after "pc01" gives no second line.
        if (host.isEmpty() || seen.contains(host, Qt::CaseInsensitive))
            continue;
        seen << host;
        const QString where =
            settings.sc_webPage != 0
                ? QStringLiteral("%1://%2:%3/ (web page)").arg(scheme, host).arg(port)
                : host;
        lines << QStringLiteral("QelmServer: %1, port %2").arg(where).arg(port);
    }
    return lines;
}

} // namespace qelm
