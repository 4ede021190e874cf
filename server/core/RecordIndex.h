#pragma once

#include "platform/datetime/DateTime.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>
#include <utility>
#include <vector>

namespace qelm {

// The record lines of a data file, parsed once: every record in file order with its time and
// group, and the records whose time can be read ordered by time, so that a poll looks only at
// the records of its time span. Keeps the file's bytes, to follow appends and to tell whether
// the file still holds them. Lines that are not records take no part; records whose time
// cannot be read are listed in full but never selected by time. Not thread-safe.
class RecordIndex {
public:
    // The file's whole content.
    const QByteArray& bytes() const { return m_bytes; }
    qsizetype size() const { return qsizetype(m_records.size()); }

    // Replaces the content with the lines of `bytes` (CP932, as the data file holds them).
    void assign(QByteArray bytes);
    // Adds bytes appended at the end of the file.
    void append(const QByteArray& bytes);

    // Every record line, file order.
    QStringList lines() const;
    // The records not dated later than `now`, file order.
    QStringList notAfter(DateTimeValue now) const;
    // The records dated from `since` to `now` (both included) of `groupName`, of all groups
    // or of no group; of every group when `groupName` is empty or the all-groups name.
    QStringList select(DateTimeValue since, DateTimeValue now, const QString& groupName) const;
    // The file position of the first record with exactly this time and randam.
    std::optional<qsizetype> find(DateTimeValue time, qint32 randam) const;

    // The file content holding every record line but the one at `position` (all when none),
    // each followed by CR LF: what a deletion writes.
    QByteArray bytesWithout(std::optional<qsizetype> position) const;
    // Takes that content once it is written.
    void applyRemoval(std::optional<qsizetype> position, QByteArray bytes);

private:
    struct Record {
        QString line;
        QString group;
        std::optional<DateTimeValue> time;
    };
    using TimeEntry = std::pair<DateTimeValue, qsizetype>;

    void addLines(const QStringList& lines);

    std::vector<Record> m_records;
    // (time, file position) of each record with a readable time, ascending.
    std::vector<TimeEntry> m_byTime;
    QByteArray m_bytes;
    // A line held U+FFFD, which does not survive a rewrite: such a file is parsed again
    // from what was written.
    bool m_lossy = false;
};

} // namespace qelm
