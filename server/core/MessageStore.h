#pragma once

#include "platform/datetime/DateTime.h"

#include <QString>
#include <QStringList>

namespace qelm {

// The data file: message records appended, listed, selected and deleted. Takes no lock;
// the owner serialises calls. Readers skip lines that are not records, and records whose
// date-time (or, when deleting, randam) cannot be read, leaving them in the file.
class MessageStore {
public:
    MessageStore(QString path, const Clock& clock);

    const QString& path() const { return m_path; }

    // Appends the record built from a name=value list. The file must exist. Throws
    // ConversionError when "dateTime" is not date-time text or a field other than the
    // message text holds a line break (it would split the record); nothing is appended.
    void append(const QStringList& MSG) const;

    // Every record line in file order; with `reduce`, only those not dated in the future.
    QStringList records(bool reduce) const;

    // Removes the first record with this time and randam; rewrites the file with the
    // record lines either way. True when a record was removed.
    bool remove(DateTimeValue dateTime, qint32 randam) const;

    // Records at or after `since`, not in the future, of `groupName`, of all groups or of
    // no group (every group when `groupName` is empty or the all-groups name).
    QStringList select(DateTimeValue since, const QString& groupName) const;

    // The record line built from a name=value list (without validation).
    static QString buildRecord(const QStringList& MSG);

private:
    QStringList readRecordLines() const;

    QString m_path;
    const Clock& m_clock;
};

} // namespace qelm
