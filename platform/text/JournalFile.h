#pragma once

#include <QByteArray>
#include <QString>

namespace qelm::text {

// An append-only file: each append() is one write() at the file's end, on disk as far as the
// system is concerned when it returns (a killed process loses none of it); sync() waits until
// what was appended reaches the disk (a power cut loses none of it). replace() puts new
// content in its place atomically. The file is opened per operation, so it holds nothing open
// between them (a file system can be made read-only under it). Every failure throws IoError.
// Not thread-safe: the owner locks.
class JournalFile {
public:
    // Names the file (created at the first append when missing); empty: nothing is written.
    void setPath(const QString& path) { m_path = path; }
    const QString& path() const { return m_path; }
    bool isSet() const { return !m_path.isEmpty(); }

    void append(const QByteArray& bytes);
    void sync();
    void replace(const QByteArray& bytes);

private:
    [[noreturn]] void fail(const char* what, int error) const;

    QString m_path;
};

} // namespace qelm::text
