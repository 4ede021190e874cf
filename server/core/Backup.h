#pragma once

#include "platform/datetime/DateTime.h"

#include <QString>

namespace qelm {

class OperationLog;
struct ServerSettings;

// The retention run: drops backup records older than the backup period, moves data records
// older than the data period to the backup file, and purges old log lines. Records whose
// date-time cannot be read stay where they are. Throws IoError when a file cannot be read
// or written; passes completed before the failure keep their results.
void runBackup(const ServerSettings& settings, DateTimeValue now, const OperationLog& log);

} // namespace qelm
