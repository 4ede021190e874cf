#pragma once

#include <QByteArray>
#include <QString>

namespace qelm::text {

// An append-only file kept open: each append() is one write() at the file's end, on disk
// as far as the system is concerned when it returns (a killed process loses none of it);
// sync() waits until what was appended reaches the disk (a power cut loses none of it).
// replace() puts new content in its place atomically and appends after it from then on.
// Every failure throws IoError. Not thread-safe: the owner locks.
class JournalFile {
public:
    JournalFile() = default;
    ~JournalFile();
    JournalFile(const JournalFile&) = delete;
    JournalFile& operator=(const JournalFile&) = delete;

    // Opens (creating it when missing) the file to append to; closes one opened before.
    void open(const QString& path);
    void close();
    bool isOpen() const { return m_fd >= 0; }
    const QString& path() const { return m_path; }

    void append(const QByteArray& bytes);
    void sync();
    void replace(const QByteArray& bytes);

private:
    [[noreturn]] void fail(const char* what, int error) const;

    QString m_path;
    int m_fd = -1;
};

} // namespace qelm::text
