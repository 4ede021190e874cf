#pragma once

#include "server/core/PcKeyStore.h"

#include <QHash>
#include <limits>
#include <mutex>
#include <vector>

namespace qelm {

// The PC keys in a file beside the roster ("<roster>_keys.txt"): one line per PC, its MAC
// address, host name, the time it was bound (date-time text) and the SHA-256 of its key in
// hexadecimal, TAB-joined as the roster's lines are; CP932, CR LF, readable by the owner only.
// Only the digest is kept: the file does not let anyone sign as a PC.
// A binding appends its line (a later line for a PC replaces an earlier one); forgetting a PC
// and loading a file with replaced or unreadable lines rewrite it whole, atomically. An
// appended line is not synced: after a power cut a PC may be bound again by its next call.
class PcKeyFile final : public PcKeyStore {
public:
    // Reads the file (a missing file holds no key; unreadable lines are skipped with a
    // warning). Nothing is written until a key is bound or forgotten.
    explicit PcKeyFile(QString path);

    // The file of the roster file `rosterPath`.
    static QString pathFor(const QString& rosterPath);

    void setMaxPcs(std::size_t maxPcs) override;

    Verdict check(const QString& macAddr, const QString& hostName,
                  const std::optional<QString>& key, DateTimeValue now) override;
    // Throws IoError when the file cannot be rewritten (the PC keeps its key then).
    bool forget(const QString& pc) override;
    QList<BoundPc> list() const override;

    const QString& path() const { return m_path; }

private:
    struct Entry {
        BoundPc pc;
        QString digest;
    };
    static QString lineOf(const Entry& entry);
    // The file made of these entries, atomically (callers hold m_fileMutex, or own the file).
    void rewrite(const std::vector<Entry>& entries) const;
    void append(const Entry& entry);
    std::vector<Entry> entries() const;

    const QString m_path;
    mutable std::mutex m_mutex;
    QHash<QString, Entry> m_keys; // by DeliveryRoster::keyOf
    std::vector<QString> m_order; // the keys of m_keys as they were bound
    std::size_t m_maxPcs = std::numeric_limits<std::size_t>::max();
    // Taken before m_mutex when both are held.
    mutable std::mutex m_fileMutex;
};

} // namespace qelm
