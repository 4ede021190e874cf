#pragma once

#include <QString>
#include <QStringList>

namespace qelm {

// What keeps a server from starting with the settings file at `iniPath`, one text per
// problem (empty: it can start): a settings file that cannot be read, a port outside 1 to
// 65535, a TLS certificate or key that cannot be used (or a key others can read), data,
// backup or log files that cannot be written, a data file another server holds. Writes
// nothing but the lock file; the lock is released again.
QStringList configurationProblems(const QString& iniPath);

} // namespace qelm
