/*
 * Decides whether a PC may connect by matching its name and MAC text against two allow-list files,
 * each read whole on every call through anyEntry. accessCheckCode adds one flag for each check
 * that is off or that no entry passes, so the result is a sum of access flags.
 */
#include "server/core/AccessCheck.h"

#include "platform/text/TextFile.h"

#include <algorithm>

namespace qelm {
namespace {

constexpr qsizetype kMacEntryLength = 17;

// Only A to Z fold; full-width and other letters compare as they are.
QChar asciiLower(QChar c) {
    return (c >= u'A' && c <= u'Z') ? QChar(c.unicode() + (u'a' - u'A')) : c;
}

bool equalAsciiCaseless(QStringView a, QStringView b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](QChar x, QChar y) {
               return asciiLower(x) == asciiLower(y);
           });
}

template <typename Match>
bool anyEntry(const QString& listPath, const QString& value, Match match) {
    const QStringList entries = text::readDocument(listPath).lines;
    return std::any_of(entries.begin(), entries.end(),
                       [&](const QString& entry) { return match(entry, value); });
}

} // namespace

// Example: entry "LAB" matches "lab-07", whose first three characters fold to "lab"; a name
// shorter than the entry never matches, since left() then keeps the whole name and the sizes
// differ.
bool pcNameEntryMatches(const QString& entry, const QString& pcName) {
    return equalAsciiCaseless(QStringView(pcName).left(entry.size()), entry);
}

bool macEntryMatches(const QString& entry, const QString& macAddr) {
    return equalAsciiCaseless(macAddr, QStringView(entry).left(kMacEntryLength));
}

qint32 accessCheckCode(const QString& pcName, const QString& macAddr, bool nameCheck,
                       const QString& pcListPath, bool macCheck, const QString& macListPath) {
    text::ensureExists(pcListPath);
    text::ensureExists(macListPath);
    // Example: the name check off and no MAC entry matching gives 1 + 8 = 9, a refusal.
    qint32 code = 0;
    if (!nameCheck)
        code += access::NameCheckOff;
    else if (!anyEntry(pcListPath, pcName, pcNameEntryMatches))
        code += access::NameRefused;
    if (!macCheck)
        code += access::MacCheckOff;
    else if (!anyEntry(macListPath, macAddr, macEntryMatches))
        code += access::MacRefused;
    return code;
}

} // namespace qelm
