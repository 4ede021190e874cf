#pragma once

#include <QString>
#include <optional>

namespace qelm {

// `QelmServer --import-files` and `QelmServer --export-files DIR`: the server's files into
// the database of the settings' databaseUrl (or `databaseUrl` given here) and back out.
struct FileTransferCommand {
    QString iniPath;
    QString databaseUrl;              // overrides the settings' when not empty
    std::optional<QString> exportDir; // export into this folder; import when not set

    // Runs it, printing what was done (stdout) or what went wrong (stderr). The exit status.
    int run() const;
};

} // namespace qelm
