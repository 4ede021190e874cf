#pragma once

#include "platform/pg/PgConnection.h"

#include <QString>
#include <vector>

namespace qelm::pgschema {

// Keys of the advisory locks the servers of one database share.
inline constexpr qint64 kSchemaLock = 0x51454c4d0001;    // applying migrations
inline constexpr qint64 kArrivalLock = 0x51454c4d0002;   // numbering a new record
inline constexpr qint64 kRetentionLock = 0x51454c4d0003; // the backup/retention run
inline constexpr qint64 kPcKeysLock = 0x51454c4d0004;    // binding a PC key (the bound)
// The channel a post or a deletion notifies, and every server listens on.
inline constexpr const char* kArrivalChannel = "qelm_arrivals";

// One step of the schema: the statements that bring a database from version-1 to version,
// then, when set, `fill`: what SQL cannot do of it (columns read from the record lines).
struct Migration {
    int version;
    std::vector<const char*> statements;
    void (*fill)(pg::PgConnection&) = nullptr;
};

// Every step, oldest first. A step, once released, is never changed: a change is a new step.
const std::vector<Migration>& migrations();

// Brings the database to the newest version. The steps it lacks are applied in one
// transaction under an advisory lock, so that servers starting at the same time apply each
// step once and a failed step leaves the database as it was. Throws StoreUnavailable when the
// database is at a version this program does not know (a newer server wrote it), PgError
// when a statement fails.
void upgrade(pg::PgConnection& connection);
// The same, up to `version` only (a database as an older server left it).
void upgradeTo(pg::PgConnection& connection, int version);

// The random name the database was given when its schema was created: cursors carry it, so a
// cursor of another database (restored, or replaced) is told apart.
QString identity(pg::PgConnection& connection);

} // namespace qelm::pgschema
