#include "server/core/Backup.h"

#include "common/OperationLog.h"
#include "common/RecordCodec.h"
#include "platform/text/TextFile.h"
#include "server/core/ServerSettings.h"

#include <algorithm>

namespace qelm {
namespace {

// The records of a file that are due (older than the cut-off) and those that stay;
// unreadable records stay.
struct Partition {
    QStringList stay;
    QStringList due;
};

Partition partition(const QStringList& lines, DateTimeValue cutOff) {
    Partition p;
    for (const QString& line : lines) {
        const QStringList fields = tabSplit(line, TabMode::Strict);
        if (fields.value(field::Marker) != kRecordMarker)
            continue;
        const auto time = datetime::tryParse(fields.value(field::DateTime));
        (time && *time < cutOff ? p.due : p.stay).append(line);
    }
    return p;
}

void backupFilePass(const QString& path, DateTimeValue cutOff) {
    if (!text::exists(path)) {
        text::ensureExists(path);
        return;
    }
    text::writeLines(path, partition(text::readLines(path), cutOff).stay);
}

void dataFilePass(const QString& dataPath, const QString& backupPath, DateTimeValue cutOff) {
    if (!text::exists(dataPath)) {
        text::ensureExists(dataPath);
        return;
    }
    Partition p = partition(text::readLines(dataPath), cutOff);
    if (p.due.isEmpty())
        return;
    // Oldest first: every record begins with the marker and the quoted date-time.
    std::sort(p.stay.begin(), p.stay.end(), [](const QString& a, const QString& b) {
        return QString::compare(a, b, Qt::CaseInsensitive) < 0;
    });
    // The backup file grows first, so a failure between the two writes can leave a record
    // in both files but never in neither.
    text::TextDocument backup = text::readDocument(backupPath);
    backup.lines += p.due;
    text::writeLines(backupPath, backup.lines, backup.encoding);
    text::writeLines(dataPath, p.stay);
}

} // namespace

void runBackup(const ServerSettings& settings, DateTimeValue now, const OperationLog& log) {
    const DateTimeValue dataCutOff = now - datetime::days(settings.sc_dataPreservationDays);
    const DateTimeValue backupCutOff = now - datetime::days(settings.sc_backupPreservationDays);
    backupFilePass(settings.sc_backupFileName, backupCutOff);
    dataFilePass(settings.sc_dataFileName, settings.sc_backupFileName, dataCutOff);
    log.purge(settings.sc_logFileName, settings.sc_logDeleteDays);
}

} // namespace qelm
