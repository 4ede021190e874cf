#pragma once

#include "platform/errors/Errors.h"

#include <QString>

namespace qelm {

// The files of one server, as its settings name them.
struct ServerFiles {
    QString data, backup, roster;
};

// What an import brought into the database.
struct ImportCounts {
    qint64 data = 0;          // data lines stored
    qint64 backup = 0;        // backup lines stored
    qint64 notRecords = 0;    // of those, lines that are not dated records (kept as they are)
    qint64 repeated = 0;      // data lines that repeated an earlier post (stored once)
    qint64 pcs = 0;           // PCs of the roster
    qint64 rosterSkipped = 0; // roster lines that could not be read
};

// Moving a server's files into a database and back out, for a server that goes from files to
// the cluster, for archives and for going back.
namespace pgfiles {

// Loads the data, backup and roster files (a missing one is empty) into the database at
// `url`, creating its schema, in one transaction: all or nothing. The data and backup lines
// keep their order and text, lines that are not records included, so that exportFiles gives
// the same bytes. Throws Error, loading nothing, when the database already holds messages,
// backup records or PCs (an import runs once), IoError when a file cannot be read,
// pg::PgError when the database refuses.
ImportCounts importFiles(const QString& url, const ServerFiles& files);

// Writes the data and backup files (CP932, CR LF, atomically) from the database at `url`:
// the lines in arrival order. Throws IoError, pg::PgError.
void exportFiles(const QString& url, const QString& dataPath, const QString& backupPath);

} // namespace pgfiles
} // namespace qelm
