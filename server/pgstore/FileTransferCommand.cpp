/*
 * Runs the import or the export of the server's files against the database and turns the outcome
 * into console output and an exit status. run() reads the settings and picks the database URL.
 * With no export folder it imports the data, backup and roster files named in the settings; with
 * one, it writes the data and backup files into it. Failures arrive as Error exceptions and end in
 * a message on stderr and status 1.
 */
#include "server/pgstore/FileTransferCommand.h"

#include "server/core/ServerSettings.h"
#include "server/pgstore/PgFileTransfer.h"

#include <QDir>
#include <QFileInfo>
#include <cstdio>

namespace qelm {
namespace {

// Every failure goes to stderr with the program prefix, so stdout holds only the report of what
// was done.
void printError(const QString& message) {
    std::fprintf(stderr, "QelmServer: %s\n", qUtf8Printable(message));
}

// The repeated and skipped-roster lines are printed only when their count is above zero, so an
// ordinary import prints a single line.
void printImported(const ImportCounts& counts) {
    std::printf("QelmServer: imported %lld data lines, %lld backup lines (%lld of them not "
                "records, kept as they are), %lld PCs of the roster\n",
                qlonglong(counts.data), qlonglong(counts.backup), qlonglong(counts.notRecords),
                qlonglong(counts.pcs));
    if (counts.repeated > 0)
        std::printf("QelmServer: %lld data lines repeated an earlier post and were stored once\n",
                    qlonglong(counts.repeated));
    if (counts.rosterSkipped > 0)
        std::printf("QelmServer: %lld roster lines could not be read and were left out\n",
                    qlonglong(counts.rosterSkipped));
}

} // namespace

int FileTransferCommand::run() const {
    try {
        const ServerSettings settings = ServerSettings::read(iniPath);
        // A URL given on the command line wins when it is not empty; only otherwise is the
        // settings' value used.
        const QString url = databaseUrl.isEmpty() ? settings.sc_databaseUrl : databaseUrl;
        if (url.isEmpty()) {
            printError(QStringLiteral("no database: set databaseUrl in [%1] of %2 or give "
                                      "--database-url")
                           .arg(ServerSettings::kSection, iniPath));
            return 1;
        }
        // No export folder means import, with the three paths taken as the settings hold them.
        if (!exportDir) {
            printImported(pgfiles::importFiles(url, {.data = settings.sc_dataFileName,
                                                     .backup = settings.sc_backupFileName,
                                                     .roster = settings.sc_rosterFileName}));
            return 0;
        }
        const QDir dir(*exportDir);
        if (!dir.exists()) {
            printError(QStringLiteral("%1: no such folder").arg(*exportDir));
            return 1;
        }
        // Only the file name of each configured path is kept, so a data file configured as
        // logs/data.txt is written as DIR/data.txt.
        const QString data = dir.filePath(QFileInfo(settings.sc_dataFileName).fileName());
        const QString backup = dir.filePath(QFileInfo(settings.sc_backupFileName).fileName());
        pgfiles::exportFiles(url, data, backup);
        std::printf("QelmServer: wrote %s and %s\n", qUtf8Printable(data), qUtf8Printable(backup));
        return 0;
    } catch (const Error& e) {
        printError(e.message());
        return 1;
    }
}

} // namespace qelm
