#pragma once

#include "platform/datetime/DateTime.h"
#include "server/core/ArrivalOrder.h"

#include <QByteArray>
#include <QHash>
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
// cannot be read are listed in full but never selected by time.
//
// Every record also carries its arrival number: records get increasing numbers as they
// reach the index (appended, or found new when the file is read again), and a record that
// was already known keeps its number when the file is read again or rewritten. Waiting
// callers are given what arrived after the number they last saw. The numbers of an earlier run
// come back by restoreOrder(). Not thread-safe.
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
    // The records that arrived after `seqAfter`, and those that arrived earlier but are dated
    // after `timeAfter` (they were in the future then); in both cases dated no later than
    // `now` and of the group as in select(). File order.
    QStringList selectArrived(quint64 seqAfter, DateTimeValue timeAfter, DateTimeValue now,
                              const QString& groupName) const;
    // Every record line that arrived after `seqAfter`, in order of arrival.
    QStringList arrivedAfter(quint64 seqAfter) const;
    // The arrival number of the last record that reached the index (0 before any).
    quint64 lastSequence() const { return m_lastSeq; }
    // Gives the records the numbers kept in `order` (equal lines in file order); records it
    // does not hold arrived after all of them and are numbered on, in file order.
    void restoreOrder(const ArrivalOrder& order);
    // The (arrival number, digest) of each record from the `first`-th on, file order.
    std::vector<ArrivalOrder::Entry> orderEntries(qsizetype first = 0) const;
    // The earliest record time later than `now`.
    std::optional<DateTimeValue> firstAfter(DateTimeValue now) const;
    // The latest record time not later than `now`.
    std::optional<DateTimeValue> lastUpTo(DateTimeValue now) const;

    // The file position of the first record with exactly this time and randam.
    std::optional<qsizetype> find(DateTimeValue time, qint32 randam) const;
    // The record line at a file position.
    const QString& lineAt(qsizetype position) const { return m_records[size_t(position)].line; }

    // The file content without the record at `position` and without blank lines: what a
    // deletion writes. Every other line keeps its bytes (a line that is not a readable record
    // may be mended by hand); a last line without a line end gets CR LF. A file with a byte
    // order mark loses only the record.
    QByteArray bytesWithout(std::optional<qsizetype> position) const;

private:
    struct Record {
        QString line;
        QString group;
        std::optional<DateTimeValue> time;
        quint64 seq = 0;
        quint64 digest = 0; // ArrivalOrder::digestOf(line)
        // The line's bytes in the file, its line end included.
        qsizetype begin = 0;
        qsizetype end = 0;
    };
    using TimeEntry = std::pair<DateTimeValue, qsizetype>;
    using SeqEntry = std::pair<quint64, qsizetype>;

    // Numbers of the known records by the digest of their line, for records read again:
    // equal lines keep their numbers in file order (taken from the back).
    using KnownLines = QHash<quint64, std::vector<quint64>>;
    // Adds the lines of m_bytes from byte `offset` on.
    void addLines(qsizetype offset, KnownLines* known = nullptr);
    static bool inGroup(const Record& r, const QString& groupName, bool everyGroup);
    QStringList linesAt(std::vector<qsizetype> positions) const;
    void sortBySeq();

    std::vector<Record> m_records;
    // (time, file position) of each record with a readable time, ascending.
    std::vector<TimeEntry> m_byTime;
    // (arrival number, file position) of each record, ascending.
    std::vector<SeqEntry> m_bySeq;
    quint64 m_lastSeq = 0;
    QByteArray m_bytes;
};

} // namespace qelm
