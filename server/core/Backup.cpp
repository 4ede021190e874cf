#include "server/core/Backup.h"

#include "common/OperationLog.h"
#include "common/RecordCodec.h"
#include "platform/errors/Errors.h"
#include "platform/text/FileIdentity.h"
#include "platform/text/StoredText.h"
#include "platform/text/TextFile.h"
#include "server/core/MessageStore.h"
#include "server/core/ServerSettings.h"

#include <QHash>
#include <QSet>
#include <algorithm>
#include <optional>

namespace qelm {
namespace {

using text::StoredLine;
using text::StoredText;

// A record's date-time; nothing for a line that is not a record or whose date-time cannot be
// read (such lines never move).
std::optional<DateTimeValue> recordTime(const QString& line) {
    const QStringList fields = tabSplit(line, TabMode::Strict);
    if (fields.value(field::Marker) != kRecordMarker)
        return std::nullopt;
    return datetime::tryParse(fields.value(field::DateTime));
}

// Whether a line is a record dated before the cut-off.
bool isDue(const QString& line, DateTimeValue cutOff) {
    const auto time = recordTime(line);
    return time && *time < cutOff;
}

// Counts of lines by their text: a multiset.
using LineCounts = QHash<QString, int>;

// The backup file: records dated before the cut-off and blank lines leave it, every other
// line keeps its bytes.
struct BackupFile {
    explicit BackupFile(const QString& path, DateTimeValue cutOff)
        : path(path) {
        text::ensureExists(path);
        original = readSnapshot(path).bytes;
        stored = StoredText(original);
        for (const StoredLine& line : stored.lines()) {
            if (!line.text.isEmpty() && !isDue(line.text, cutOff))
                lines.push_back(line);
        }
    }
    // Adds the records moved from the data file, except those it holds already: a run that
    // ended between its two writes (killed, or the data file could not be written) left
    // them here, and they must not be here twice.
    void addMoved(const std::vector<StoredLine>& moved, text::Encoding from) {
        LineCounts wanted;
        for (const StoredLine& line : moved)
            ++wanted[line.text];
        LineCounts present;
        for (const StoredLine& line : lines) {
            if (wanted.contains(line.text))
                ++present[line.text];
        }
        for (const StoredLine& line : moved) {
            int& here = present[line.text];
            if (here > 0)
                --here;
            else
                lines.push_back(from == stored.encoding() ? line : stored.line(line.text));
        }
    }
    // Those of `texts` that it holds.
    QSet<QString> holdsOf(const QSet<QString>& texts) const {
        QSet<QString> held;
        for (const StoredLine& line : lines) {
            if (texts.contains(line.text))
                held.insert(line.text);
        }
        return held;
    }
    // Written (atomically) only when its content changes.
    void save() const {
        const QByteArray bytes = stored.fileBytes(lines);
        if (bytes != original)
            text::writeBytesAtomically(path, bytes);
    }

    QString path;
    QByteArray original;
    StoredText stored;
    std::vector<StoredLine> lines;
};

// The data file as the run leaves it: the moved records leave it (each once, by its text,
// whatever was appended or deleted since they were chosen) and so do blank lines; the rest
// keep their bytes, sorted oldest first (every record begins with the marker and the quoted
// date-time).
QByteArray withoutMoved(const QByteArray& data, LineCounts moved) {
    const StoredText stored(data);
    std::vector<StoredLine> stay;
    for (const StoredLine& line : stored.lines()) {
        const auto it = moved.find(line.text);
        if (it != moved.end() && *it > 0)
            --*it;
        else if (!line.text.isEmpty())
            stay.push_back(line);
    }
    std::stable_sort(stay.begin(), stay.end(), [](const StoredLine& a, const StoredLine& b) {
        return QString::compare(a.text, b.text, Qt::CaseInsensitive) < 0;
    });
    return stored.fileBytes(stay);
}

// Drops expired backup records and moves old data records to the backup file. The backup
// file is written first and outside the store's locks (posts and polls go on); then the data
// file loses what was moved, holding the store's other writers off only for that short
// rewrite. A run stopped between the two writes leaves the moved records in both files, and
// the next run takes them out of the data file without adding them to the backup again.
void moveRecords(MessageStore& store, const QString& dataPath, const QString& backupPath,
                 DateTimeValue dataCutOff, DateTimeValue backupCutOff) {
    BackupFile backup(backupPath, backupCutOff);
    QByteArray data;
    try {
        data = store.content(dataPath);
    } catch (const IoError&) {
        backup.save();
        throw;
    }
    const StoredText stored(data);
    // A record that a stopped run left in both files leaves the data file even when it is
    // no longer due: the data cut-off may have been moved back since.
    std::vector<bool> dueNow;
    QSet<QString> kept;
    for (const StoredLine& line : stored.lines()) {
        const auto time = recordTime(line.text);
        dueNow.push_back(time && *time < dataCutOff);
        if (time && !dueNow.back())
            kept.insert(line.text);
    }
    const QSet<QString> inBoth = backup.holdsOf(kept);
    std::vector<StoredLine> due;
    LineCounts moved;
    for (std::size_t i = 0; i < stored.lines().size(); ++i) {
        const StoredLine& line = stored.lines()[i];
        if (dueNow[i] || inBoth.contains(line.text)) {
            due.push_back(line);
            ++moved[line.text];
        }
    }
    backup.addMoved(due, stored.encoding());
    backup.save();
    if (due.empty())
        return;
    store.rewrite(dataPath, [&moved](const RecordIndex& index) {
        return withoutMoved(index.bytes(), moved);
    });
}

// The log lines that a purge keeps (OperationLog::keeps), with their bytes.
std::vector<StoredLine> keptLogLines(const std::vector<StoredLine>& lines, DateTimeValue cutOff) {
    std::vector<StoredLine> kept;
    for (const StoredLine& line : lines) {
        if (OperationLog::keeps(line.text, cutOff))
            kept.push_back(line);
    }
    return kept;
}

QByteArray joined(const std::vector<StoredLine>& lines) {
    QByteArray out;
    for (const StoredLine& line : lines)
        out += line.bytes;
    return out;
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
    const StoredText stored(snapshot.bytes);
    // Appends add whole lines; a line still arriving is judged with the rest under the lock.
    const qsizetype complete = stored.wholeLinesSize();
    std::vector<StoredLine> lines = stored.lines();
    if (stored.lastLineOpen())
        lines.pop_back();
    const std::vector<StoredLine> kept = keptLogLines(lines, cutOff);
    std::optional<text::AtomicFileWriter> writer;
    if (kept.size() != lines.size()) {
        writer.emplace(path);
        writer->write(stored.fileBytes(kept));
    }

    const std::lock_guard lock(logMutex);
    const std::optional<FileIdentity> now = FileIdentity::of(path);
    if (!now || now->device != snapshot.identity.device || now->inode != snapshot.identity.inode ||
        now->size < complete) {
        const StoredText all(readSnapshot(path).bytes);
        const std::vector<StoredLine> allKept = keptLogLines(all.lines(), cutOff);
        if (allKept.size() != all.lines().size())
            text::writeBytesAtomically(path, all.fileBytes(allKept));
        return;
    }
    const StoredText added(readSnapshot(path, complete).bytes, stored.encoding());
    const std::vector<StoredLine> addedKept = keptLogLines(added.lines(), cutOff);
    if (!writer && addedKept.size() == added.lines().size())
        return;
    if (!writer) {
        writer.emplace(path);
        writer->write(stored.fileBytes(kept));
    }
    writer->write(joined(addedKept));
    writer->commit();
}

} // namespace

void moveOldRecords(const ServerSettings& settings, DateTimeValue now, MessageStore& store) {
    const DateTimeValue dataCutOff = now - datetime::days(settings.sc_dataPreservationDays);
    const DateTimeValue backupCutOff = now - datetime::days(settings.sc_backupPreservationDays);
    moveRecords(store, settings.sc_dataFileName, settings.sc_backupFileName, dataCutOff,
                backupCutOff);
}

void purgeLog(const ServerSettings& settings, DateTimeValue now, std::mutex& logMutex) {
    logPass(settings.sc_logFileName, now - datetime::days(settings.sc_logDeleteDays), logMutex);
}

void runBackup(const ServerSettings& settings, DateTimeValue now, MessageStore& store,
               std::mutex& logMutex) {
    moveOldRecords(settings, now, store);
    purgeLog(settings, now, logMutex);
}

} // namespace qelm
