#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <cerrno>
#include <cstring>
#include <string>
#include <sys/mount.h>

namespace qelm::test {

// A small tmpfs of its own for one test, so that the disk can be filled or made read-only
// without touching anyone else's files.
class SmallFileSystem {
public:
    SmallFileSystem(const QString& path, int kib)
        : m_path(QFile::encodeName(path))
        , m_options("size=" + QByteArray::number(kib) + "k") {
        QDir().mkpath(path);
        m_mounted = ::mount("tmpfs", m_path.constData(), "tmpfs", 0, m_options.constData()) == 0;
        m_error = m_mounted ? 0 : errno;
    }
    ~SmallFileSystem() {
        if (m_mounted)
            ::umount2(m_path.constData(), MNT_DETACH);
    }
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;

    bool mounted() const { return m_mounted; }
    std::string error() const { return std::strerror(m_error); }
    bool setReadOnly(bool readOnly) {
        const unsigned long flags = MS_REMOUNT | (readOnly ? MS_RDONLY : 0);
        return ::mount("tmpfs", m_path.constData(), "tmpfs", flags, m_options.constData()) == 0;
    }

private:
    QByteArray m_path;
    QByteArray m_options;
    bool m_mounted = false;
    int m_error = 0;
};

} // namespace qelm::test
