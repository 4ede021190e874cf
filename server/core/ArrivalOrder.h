#pragma once

#include <QString>
#include <optional>
#include <utility>
#include <vector>

namespace qelm {

// The arrival numbers of a data file's records, kept beside it ("<data>_order.txt" for
// "<data>.txt"), so that cursors outlive the server run:
//   first line  "epoch<TAB><epoch><TAB><last number handed out>"
//   then a line "<arrival number><TAB><digest of the record line>" per record, in the order
//   the numbers were given (appended per arrival, rewritten whole when records leave).
// The epoch names the data file in cursors: made once when the file is first numbered and
// kept by every rewrite, it changes only when this file is lost (a store rebuilt by hand).
// ASCII, CR LF. Not thread-safe: the store writes it under its own lock.
struct ArrivalOrder {
    // (arrival number, digest) pairs.
    using Entry = std::pair<quint64, quint64>;

    QString epoch;
    quint64 last = 0;
    std::vector<Entry> entries;

    static QString pathFor(const QString& dataPath);
    // A new epoch, random.
    static QString newEpoch();
    // The digest that names a record line in the file (FNV-1a over its UTF-16 text: the
    // same on every machine and run).
    static quint64 digestOf(const QString& recordLine);

    // nullopt when the file is missing or its first line is not an epoch line; lines after it
    // that cannot be read are skipped with a warning.
    static std::optional<ArrivalOrder> read(const QString& path);
    // Replaces the file, atomically. Throws IoError.
    void write(const QString& path) const;
    // Appends the lines of these entries (not synced: a lost line only renumbers the record
    // above every kept number at the next start). Throws IoError.
    static void append(const QString& path, const std::vector<Entry>& entries);
};

} // namespace qelm
