#pragma once

#include <QString>

namespace qelm {

// Flags of the access check code; 0 to 3 admit a PC, larger codes refuse it.
namespace access {
enum : qint32 { NameCheckOff = 1, MacCheckOff = 2, NameRefused = 4, MacRefused = 8 };
}

// Checks a PC against the two allow-list files. Creates a missing list file empty; reads a
// list only when its check is on, so edits take effect at the next call.
qint32 accessCheckCode(const QString& pcName, const QString& macAddr, bool nameCheck,
                       const QString& pcListPath, bool macCheck, const QString& macListPath);

// A PC-name list entry matches when the name begins with it (ASCII letters without case).
bool pcNameEntryMatches(const QString& entry, const QString& pcName);
// A MAC list entry matches when its first 17 characters equal the MAC text (ASCII letters
// without case); what follows (an owner's name, say) is ignored.
bool macEntryMatches(const QString& entry, const QString& macAddr);

} // namespace qelm
