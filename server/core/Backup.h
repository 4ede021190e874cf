#pragma once

#include "platform/datetime/DateTime.h"

#include <QString>
#include <mutex>

namespace qelm {

class MessageStore;
struct ServerSettings;

// The retention run: drops backup records older than the backup period, moves data records
// older than the data period to the backup file, and purges old log lines. Records whose
// date-time cannot be read, and lines that are not records, stay where they are; blank lines
// go when their file is rewritten; every line kept keeps its bytes. Throws IoError when a file
// cannot be read or written; what was written before the failure stays.
//
// Crash-proof: the backup file is written before the data file loses the moved records, and
// a record that a stopped run left in both files is moved once by the next run (the start-up
// run), so that every record ends up in exactly one of them.
//
// The long reads and writes run without holding the readers of the data file or the
// writers of the log off: only the backup run touches the backup file, outside the store's
// locks; the data file's other writers wait only while the data file is rewritten (readers
// go on); the log's writers (`logMutex`) wait only for the lines appended during the purge
// to be carried over and the new file put in place. One run at a time.
void runBackup(const ServerSettings& settings, DateTimeValue now, MessageStore& store,
               std::mutex& logMutex);
// Its two passes: the records of the data and backup files, and the log lines.
void moveOldRecords(const ServerSettings& settings, DateTimeValue now, MessageStore& store);
void purgeLog(const ServerSettings& settings, DateTimeValue now, std::mutex& logMutex);

} // namespace qelm
