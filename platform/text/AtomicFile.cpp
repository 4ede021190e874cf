#include "platform/errors/Errors.h"
#include "platform/text/PosixFile.h"
#include "platform/text/TextFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace qelm::text {
namespace {

constexpr qsizetype kSuffixLength = 6; // mkostemp's XXXXXX

// The kinds of characters mkostemp draws from: lower-case letters, upper-case letters and
// digits. Its suffixes that use only one kind ("backup", "201512") look like names people
// give their copies, so they are neither made nor taken for ours.
bool isMixedSuffix(QStringView suffix) {
    if (suffix.size() != kSuffixLength)
        return false;
    bool lower = false, upper = false, digit = false;
    for (const QChar c : suffix) {
        const char16_t u = c.unicode();
        if (u >= 'a' && u <= 'z')
            lower = true;
        else if (u >= 'A' && u <= 'Z')
            upper = true;
        else if (u >= '0' && u <= '9')
            digit = true;
        else
            return false;
    }
    return int(lower) + int(upper) + int(digit) >= 2;
}

} // namespace

bool isTemporaryName(const QString& name, const QString& fileName) {
    return name.size() == fileName.size() + 1 + kSuffixLength && name.startsWith(fileName) &&
           name.at(fileName.size()) == u'.' && isMixedSuffix(QStringView(name).last(kSuffixLength));
}

QStringList removeStrayTemporaries(const QString& path) {
    QStringList removed;
    QStringList files{QFileInfo(path).absoluteFilePath()};
    const QFileInfo info(path);
    if (info.isSymLink() && info.exists())
        files << info.canonicalFilePath();
    for (const QString& file : files) {
        const QFileInfo target(file);
        const QDir folder = target.absoluteDir();
        const QString name = target.fileName();
        const QStringList candidates =
            folder.entryList({name + QStringLiteral(".??????")}, QDir::Files | QDir::Hidden);
        for (const QString& candidate : candidates) {
            const QString stray = folder.filePath(candidate);
            if (isTemporaryName(candidate, name) && !QFileInfo(stray).isSymLink() &&
                QFile::remove(stray))
                removed << stray;
        }
    }
    return removed;
}

QString whyNotWritable(const QString& path) {
    const QFileInfo info(path);
    const QByteArray file =
        QFile::encodeName(info.exists() ? info.canonicalFilePath() : info.absoluteFilePath());
    if (::access(file.constData(), F_OK) == 0 && ::access(file.constData(), W_OK) != 0)
        return errorText(errno);
    if (::access(folderOf(file).constData(), W_OK | X_OK) != 0)
        return errorText(errno);
    return {};
}

// Every step's result is checked: a short write (disk full, file size limit) must never
// count as success.
AtomicFileWriter::AtomicFileWriter(const QString& path)
    : m_path(path) {
    resolveTarget();
    // mkostemp's suffixes of one kind of character are retried (see isTemporaryName), so
    // that every temporary file left by a crash is known as ours at the next start.
    for (;;) {
        m_temp = m_target + ".XXXXXX";
        m_fd = ::mkostemp(m_temp.data(), O_CLOEXEC);
        if (m_fd < 0) {
            m_temp.clear();
            fail(errno);
        }
        if (isMixedSuffix(QString::fromLatin1(m_temp.right(kSuffixLength))))
            break;
        ::close(m_fd);
        ::unlink(m_temp.constData());
    }
    const mode_t mode = m_existing ? (m_stat.st_mode & 07777) : 0644;
    if (::fchmod(m_fd, mode) != 0)
        fail(errno);
    if (m_existing && (m_stat.st_uid != ::geteuid() || m_stat.st_gid != ::getegid()) &&
        ::fchown(m_fd, m_stat.st_uid, m_stat.st_gid) != 0) {
        const int error = errno;
        refuse(QStringLiteral("所有者 (%1:%2) を保てません: %3")
                   .arg(m_stat.st_uid)
                   .arg(m_stat.st_gid)
                   .arg(errorText(error)));
    }
}

void AtomicFileWriter::resolveTarget() {
    m_target = QFile::encodeName(m_path);
    struct stat link = {};
    if (::lstat(m_target.constData(), &link) != 0) {
        if (errno != ENOENT)
            fail(errno);
        return; // a new file
    }
    if (S_ISLNK(link.st_mode)) {
        char resolved[PATH_MAX];
        if (!::realpath(m_target.constData(), resolved))
            refuse(QStringLiteral("リンク先がありません"));
        m_target = resolved;
    }
    if (::stat(m_target.constData(), &m_stat) != 0)
        fail(errno);
    m_existing = true;
    if (!S_ISREG(m_stat.st_mode))
        refuse(QStringLiteral("通常のファイルではありません"));
    if ((m_stat.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
        refuse(QStringLiteral("書き込み禁止です"));
    if (::access(m_target.constData(), W_OK) != 0)
        fail(errno);
}

AtomicFileWriter::~AtomicFileWriter() {
    discard();
}

void AtomicFileWriter::discard() {
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    if (!m_temp.isEmpty())
        ::unlink(m_temp.constData());
    m_temp.clear();
}

void AtomicFileWriter::refuse(const QString& why) {
    discard();
    throw IoError(QStringLiteral("%1 に書き込めません: %2; 書き換えません").arg(m_path, why));
}

void AtomicFileWriter::fail(int error) {
    discard();
    throw IoError(QStringLiteral("%1 に書き込めません: %2").arg(m_path, errorText(error)));
}

void AtomicFileWriter::write(const QByteArray& bytes) {
    if (m_fd < 0)
        fail(EBADF);
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(m_fd, data, static_cast<size_t>(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail(errno);
        }
        data += n;
        left -= n;
    }
}

void AtomicFileWriter::commit() {
    if (m_fd < 0)
        fail(EBADF);
    if (::fsync(m_fd) != 0)
        fail(errno);
    const int fd = m_fd;
    m_fd = -1;
    if (::close(fd) != 0)
        fail(errno);
    if (::rename(m_temp.constData(), m_target.constData()) != 0)
        fail(errno);
    m_temp.clear();
    if (const int error = syncFolderOf(m_target))
        fail(error);
}

// Writes to a temporary file in the target's folder, syncs it and renames it over the
// target, so a crash leaves the old or the new file, never a part.
void writeBytesAtomically(const QString& path, const QByteArray& bytes) {
    AtomicFileWriter writer(path);
    writer.write(bytes);
    writer.commit();
}

} // namespace qelm::text
