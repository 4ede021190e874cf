#pragma once

#include "platform/errors/Errors.h"
#include "platform/text/PosixFile.h"

#include <QString>

namespace qelm::text {

// An exclusive lock on a file (flock), held as long as the object lives and by no child
// process; the file is created when missing and, where it can be written, holds the process id
// of its holder, so that another process can say who holds it. The system drops the lock when the
// process ends, however it ends.
class LockFile {
public:
    // Another process holds the lock.
    class Held : public IoError {
    public:
        Held(const QString& message, qint64 holder)
            : IoError(message)
            , m_holder(holder) {}
        // The holder's process id, 0 when the file does not name one.
        qint64 holder() const { return m_holder; }

    private:
        qint64 m_holder;
    };

    // Takes the lock without waiting. Throws Held when another process holds it, IoError
    // when the file cannot be created or opened.
    explicit LockFile(const QString& path);
    LockFile(const LockFile&) = delete;
    LockFile& operator=(const LockFile&) = delete;

    const QString& path() const { return m_path; }

private:
    QString m_path;
    Descriptor m_fd;
};

} // namespace qelm::text
