#pragma once

#include <QByteArray>
#include <QString>

namespace qelm::text {

// An open file descriptor, closed with the object.
class Descriptor {
public:
    explicit Descriptor(int fd = -1)
        : m_fd(fd) {}
    ~Descriptor();
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    // Closes now; returns close()'s errno, 0 when it succeeded.
    int close();

private:
    int m_fd;
};

// The system's text for an errno value.
QString errorText(int error);

// The folder part of a path in the file system's encoding ("." for a bare name).
QByteArray folderOf(const QByteArray& encodedPath);

// Syncs the folder that holds the file, so that a new, renamed or removed name in it
// survives a power cut. Returns errno, 0 when it succeeded.
int syncFolderOf(const QByteArray& encodedPath);

} // namespace qelm::text
