#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <ostream>
#include <sys/resource.h>

// Readable QString values in test failure messages.
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

namespace qelm::test {

// UTF-8 text of a test's source as QString.
inline QString u(const char* s) {
    return QString::fromUtf8(s);
}

// A temporary folder for one test, removed with the object.
class TempFolder {
public:
    TempFolder();
    QString path(const QString& name) const;
    const QTemporaryDir& dir() const { return m_dir; }

private:
    QTemporaryDir m_dir;
};

QByteArray readBytes(const QString& path);
void writeBytes(const QString& path, const QByteArray& bytes);
// Lines joined by CR LF after each, encoded in CP932: the stored form of a text file.
QByteArray cp932Lines(const QStringList& lines);

// Caps the size of files this process writes while the object lives, so that writes beyond
// it fail (EFBIG) as on a full disk.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit m_saved{};
    void (*m_oldHandler)(int) = nullptr;
};

} // namespace qelm::test
