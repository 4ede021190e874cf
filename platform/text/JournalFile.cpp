#include "platform/text/JournalFile.h"

#include "platform/errors/Errors.h"
#include "platform/text/PosixFile.h"
#include "platform/text/TextFile.h"

#include <QFile>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace qelm::text {

void JournalFile::fail(const char* what, int error) const {
    throw IoError(
        QStringLiteral("%1 %2: %3").arg(QString::fromLatin1(what), m_path, errorText(error)));
}

void JournalFile::append(const QByteArray& bytes) {
    if (!isSet())
        return;
    const QByteArray name = QFile::encodeName(m_path);
    const bool existed = exists(m_path);
    Descriptor file(::open(name.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666));
    if (!file.valid())
        fail("cannot open", errno);
    // A new name survives a power cut only once its folder is synced.
    if (!existed)
        syncFolderOf(name);
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n =
            ::write(file.get(), bytes.constData() + done, std::size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            fail("cannot append to", n < 0 ? errno : EIO);
        done += n;
    }
    if (const int error = file.close())
        fail("cannot close", error);
}

void JournalFile::sync() {
    if (!isSet())
        return;
    Descriptor file(::open(QFile::encodeName(m_path).constData(), O_RDONLY | O_CLOEXEC));
    if (!file.valid()) {
        if (errno == ENOENT)
            return;
        fail("cannot open", errno);
    }
    if (::fdatasync(file.get()) != 0)
        fail("cannot sync", errno);
}

void JournalFile::replace(const QByteArray& bytes) {
    if (isSet())
        writeBytesAtomically(m_path, bytes);
}

} // namespace qelm::text
