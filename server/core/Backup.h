#pragma once

#include "platform/datetime/DateTime.h"

#include <QString>
#include <mutex>

namespace qelm {

class MessageStore;
struct ServerSettings;

// The retention run: drops backup records older than the backup period, moves data records
// older than the data period to the backup file, and purges old log lines. Records whose
// date-time cannot be read stay where they are. Throws IoError when a file cannot be read
// or written; passes completed before the failure keep their results.
//
// The long reads and writes run without holding the readers of the data file or the
// writers of the log off: only the backup run touches the backup file; the data file's
// other writers wait while records move (readers go on); the log's writers (`logMutex`)
// wait only for the lines appended during the purge to be carried over and the new file
// put in place. One run at a time.
void runBackup(const ServerSettings& settings, DateTimeValue now, MessageStore& store,
               std::mutex& logMutex);

} // namespace qelm
