#pragma once

#include "common/HostIdentity.h"
#include "platform/datetime/DateTime.h"
#include "platform/errors/Errors.h"

#include <QString>

namespace qelm {

// One program's operation log: lines of time, host name, IPv4 address, MAC address and
// message, appended to a text file, and the purge of lines older than some days.
// The writers throw IoError on failure; each program decides what a failure costs it.
class OperationLog {
public:
    OperationLog(const Clock& clock, const HostInfo& host);

    // A log line's host name, IP and MAC fields keep at most this many characters, its
    // message at most kMaxMessageField, so a line is bounded whatever a caller sends.
    static constexpr qsizetype kMaxIdentityField = 255;
    static constexpr qsizetype kMaxMessageField = 4096;

    // The log line as written (without line end): every field with CR, LF, TAB and NUL folded
    // into blanks (the message's line breaks first into form feeds) and cut to its bound.
    static QString formatLine(DateTimeValue time, const QString& pcName, const QString& ipAddr,
                              const QString& macAddr, const QString& MSG);

    // Creates the file when missing (throws IoError when it cannot), then appends one line;
    // a failed append throws AppendError.
    void append(const QString& path, const QString& pcName, const QString& macAddr,
                const QString& ipAddr, const QString& MSG) const;
    // Appends a line with this PC's own identity.
    void appendOwn(const QString& path, const QString& MSG) const;

    // Drops the lines older than `days` days; a line whose first field is not a date-time is
    // kept, and every line kept keeps its bytes. Creates the file when missing; rewrites it
    // only when a line was dropped.
    void purge(const QString& path, int days) const;
    // Whether a purge with this cut-off keeps the line: its time is not older, or it has no
    // readable time (a blank or hand-edited line must not stop the purge).
    static bool keeps(const QString& line, DateTimeValue cutOff);

    // Raised by append when the file exists (or was created) but the line could not be added.
    class AppendError : public IoError {
    public:
        using IoError::IoError;
    };

private:
    const Clock& m_clock;
    const HostInfo& m_host;
};

} // namespace qelm
