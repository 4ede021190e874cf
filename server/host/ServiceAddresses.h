#pragma once

#include "server/core/ServerSettings.h"

#include <QString>
#include <QStringList>

namespace qelm {

// The lines a headless server prints at start, one per address it is reached by (each of
// `hosts`: its host name, its IPv4 address; empty and repeated ones left out):
// "QelmServer: http://pc01:8070/ (web page), port 8070", https with a certificate set, and
// "QelmServer: pc01, port 8070" when the web page is off.
QStringList serviceAddressLines(const ServerSettings& settings, quint16 port,
                                const QStringList& hosts);

} // namespace qelm
