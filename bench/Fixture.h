#pragma once

#include "platform/datetime/DateTime.h"

#include <QString>

namespace qelm::bench {

// Files of a server folder for a benchmark, dated relative to `now`.
struct FixtureShape {
    int records = 3000;    // data file: spread over the two days before `newest`
    int oldRecords = 0;    // data file: 4 to 5 days old (the backup moves them)
    int backupRecords = 0; // backup file: spread over 400 days
    int logLines = 0;      // log file: spread over 90 days
};

// Writes qelm_data.txt, qelm_backup.txt and qelm_logfile.txt into `folder` and a settings
// file QelmServer.ini serving `port`. Returns the time of the newest data record: what a
// client that has seen every message sends as its last time.
DateTimeValue writeFixture(const QString& folder, const FixtureShape& plan, quint16 port,
                           DateTimeValue now);

// One record as the send window posts it.
QString benchRecord(DateTimeValue time, int n);

} // namespace qelm::bench
