#pragma once

#include "bench/Fixture.h"
#include "bench/Stats.h"

namespace qelm::bench {

struct StallResult {
    double backupMs = 0;
    LatencySummary duringBackup; // polls that overlapped the backup run
    LatencySummary outside;      // polls before and after it
    std::size_t errors = 0;
    std::size_t movedRecords = 0;
    std::size_t posts = 0; // registMessage calls answered while it ran
    std::size_t postErrors = 0;
};

// A server core with its HTTP service in this process, polled over loopback by `pollers`
// threads in a closed loop (half of them as a new PC at every poll, which writes a log
// line), and by `posters` connections posting in a closed loop, while the main thread runs
// one backup over the fixture's files.
StallResult measureBackupStall(const FixtureShape& plan, int pollers, int posters = 0);

} // namespace qelm::bench
