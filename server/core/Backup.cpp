#include "server/core/Backup.h"

#include "common/RecordCodec.h"
#include "platform/text/TextFile.h"
#include "server/core/FileIdentity.h"
#include "server/core/MessageStore.h"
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

// Only the backup run touches the backup file: no lock.
void backupFilePass(const QString& path, DateTimeValue cutOff) {
    if (!text::exists(path)) {
        text::ensureExists(path);
        return;
    }
    text::writeLines(path, partition(text::readLines(path), cutOff).stay);
}

void dataFilePass(MessageStore& store, const QString& dataPath, const QString& backupPath,
                  DateTimeValue cutOff) {
    if (!text::exists(dataPath)) {
        text::ensureExists(dataPath);
        return;
    }
    MessageStore::Rewrite rewrite = store.beginRewrite(dataPath);
    Partition p = partition(rewrite.records(), cutOff);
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
    rewrite.commit(p.stay);
}

// Log lines stay when they are not older than the cut-off, or have no readable time (a
// blank or hand-edited line must not stop the purge).
QStringList keptLogLines(const QStringList& lines, DateTimeValue cutOff) {
    QStringList kept;
    kept.reserve(lines.size());
    for (const QString& line : lines) {
        const auto time = datetime::tryParse(csvValue(line, 0));
        if (!time || *time >= cutOff)
            kept.append(line);
    }
    return kept;
}

QByteArray cp932Lines(const QStringList& lines) {
    QString text;
    for (const QString& line : lines) {
        text += line;
        text += u"\r\n";
    }
    return text::encodeCp932(text);
}

// Drops log lines older than the cut-off; rewrites the file only when a line goes. The log
// is read, judged and written to a new file while the writers go on appending; under
// `logMutex` only the lines they appended meanwhile are judged and added, and the new file
// put in place. A log that was replaced meanwhile is purged whole under the lock.
void logPass(const QString& path, DateTimeValue cutOff, std::mutex& logMutex) {
    if (!text::exists(path)) {
        const std::lock_guard lock(logMutex);
        text::ensureExists(path);
        return;
    }
    const FileSnapshot snapshot = readSnapshot(path);
    // Appends add whole lines; a line still arriving is judged with the rest under the lock.
    const qsizetype complete = snapshot.bytes.lastIndexOf('\n') + 1;
    const QStringList lines = text::decodeLines(snapshot.bytes.first(complete));
    const QStringList kept = keptLogLines(lines, cutOff);
    std::optional<text::AtomicFileWriter> writer;
    if (kept.size() != lines.size()) {
        writer.emplace(path);
        writer->write(cp932Lines(kept));
    }

    const std::lock_guard lock(logMutex);
    const std::optional<FileIdentity> now = FileIdentity::of(path);
    if (!now || now->device != snapshot.identity.device || now->inode != snapshot.identity.inode ||
        now->size < complete) {
        const QStringList all = text::readLines(path);
        const QStringList allKept = keptLogLines(all, cutOff);
        if (allKept.size() != all.size())
            text::writeLines(path, allKept);
        return;
    }
    const QStringList added = text::decodeLines(readSnapshot(path, complete).bytes);
    const QStringList addedKept = keptLogLines(added, cutOff);
    if (!writer && addedKept.size() == added.size())
        return;
    if (!writer) {
        writer.emplace(path);
        writer->write(cp932Lines(kept));
    }
    writer->write(cp932Lines(addedKept));
    writer->commit();
}

} // namespace

void runBackup(const ServerSettings& settings, DateTimeValue now, MessageStore& store,
               std::mutex& logMutex) {
    const DateTimeValue dataCutOff = now - datetime::days(settings.sc_dataPreservationDays);
    const DateTimeValue backupCutOff = now - datetime::days(settings.sc_backupPreservationDays);
    const DateTimeValue logCutOff = now - datetime::days(settings.sc_logDeleteDays);
    backupFilePass(settings.sc_backupFileName, backupCutOff);
    dataFilePass(store, settings.sc_dataFileName, settings.sc_backupFileName, dataCutOff);
    logPass(settings.sc_logFileName, logCutOff, logMutex);
}

} // namespace qelm
