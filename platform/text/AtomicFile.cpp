#include "platform/errors/Errors.h"
#include "platform/text/PosixFile.h"
#include "platform/text/TextFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace qelm::text {
namespace {

// A temporary file is "." + the file's name + ".tmp-" + six letters and digits: a name no
// person gives a copy, so that start-up removes what a killed write left and nothing else.
const QString kTemporaryInfix = QStringLiteral(".tmp-");
constexpr qsizetype kSuffixLength = 6;
constexpr char kSuffixCharacters[] =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

bool isSuffix(QStringView suffix) {
    if (suffix.size() != kSuffixLength)
        return false;
    return std::all_of(suffix.begin(), suffix.end(), [](QChar c) {
        const char16_t u = c.unicode();
        return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9');
    });
}

QByteArray randomSuffix() {
    QByteArray suffix(kSuffixLength, Qt::Uninitialized);
    for (char& c : suffix)
        c = kSuffixCharacters[QRandomGenerator::system()->bounded(
            int(sizeof kSuffixCharacters - 1))];
    return suffix;
}

} // namespace

QString temporaryPrefix(const QString& fileName) {
    return u'.' + fileName + kTemporaryInfix;
}

bool isTemporaryName(const QString& name, const QString& fileName) {
    const QString prefix = temporaryPrefix(fileName);
    return name.size() == prefix.size() + kSuffixLength && name.startsWith(prefix) &&
           isSuffix(QStringView(name).last(kSuffixLength));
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
        const QStringList candidates = folder.entryList(
            {temporaryPrefix(name) + QStringLiteral("??????")}, QDir::Files | QDir::Hidden);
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
AtomicFileWriter::AtomicFileWriter(const QString& path, FileAccess access)
    : m_path(path) {
    resolveTarget();
    const qsizetype slash = m_target.lastIndexOf('/');
    const QByteArray folder = m_target.left(slash + 1);
    const QByteArray prefix =
        folder + QFile::encodeName(temporaryPrefix(QFile::decodeName(m_target.mid(slash + 1))));
    // A new file gets what the umask leaves of rw-rw-rw- (rw------- when private), as any
    // file the program creates; the name is drawn again in the unlikely case it is taken.
    const mode_t created = access == FileAccess::Private ? 0600 : 0666;
    for (int attempt = 0; m_fd < 0; ++attempt) {
        m_temp = prefix + randomSuffix();
        m_fd = ::open(m_temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                      created);
        if (m_fd < 0 && (errno != EEXIST || attempt == 100)) {
            const int error = errno;
            m_temp.clear();
            fail(error);
        }
    }
    // A rewritten file keeps its mode (a private one drops what group and others had).
    if (m_existing) {
        const mode_t kept = m_stat.st_mode & (access == FileAccess::Private ? 07700 : 07777);
        if (::fchmod(m_fd, kept) != 0)
            fail(errno);
    }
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
void writeBytesAtomically(const QString& path, const QByteArray& bytes, FileAccess access) {
    AtomicFileWriter writer(path, access);
    writer.write(bytes);
    writer.commit();
}

} // namespace qelm::text
