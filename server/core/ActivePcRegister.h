#pragma once

#include "platform/datetime/DateTime.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <limits>
#include <optional>

namespace qelm {

// The register of PCs that polled recently, keyed by MAC address text without regard to
// letter case. Keeps the order in which PCs arrived; a PC that polls again keeps its place.
// Look-up by key does not grow with the number of PCs. Not thread-safe: the owner locks.
class ActivePcRegister {
public:
    struct Entry {
        QString name;           // the MAC address text as last sent
        DateTimeValue time = 0; // the poll's time, to the second
        QString hostName, macAddr, ipAddr, sender;

        // Five name=value lines, each ended by CR LF; lines with empty values left out.
        QString entryText() const;
    };

    // A poll's entry and the key it is filed under, made before the owner takes its lock.
    struct Poll {
        QString key;
        Entry entry;
    };
    static Poll poll(const QString& macAddr, const QString& ipAddr, const QString& hostName,
                     const QString& sender, DateTimeValue now);

    // At most this many PCs are registered: a new PC beyond them takes the place of the PC
    // whose last poll is oldest (a PC that polls keeps its place; one that polled once and
    // went, say a made-up one, goes first).
    void setMaxPcs(qsizetype maxPcs) { m_maxPcs = maxPcs; }

    // Enters or refreshes a PC. True when the PC was not registered (a new connection) and
    // is now; false for a refresh (or for a new PC when the register holds no PC at all).
    // A refreshed PC's old entry is left in `poll`, to be freed outside the owner's lock.
    // The PC that made room for a new one is handed to `dropped` when given.
    bool update(Poll& poll, std::optional<Entry>* dropped = nullptr);
    bool update(const QString& macAddr, const QString& ipAddr, const QString& hostName,
                const QString& sender, DateTimeValue now) {
        Poll p = poll(macAddr, ipAddr, hostName, sender, now);
        return update(p);
    }
    // Refreshes a registered PC as update() does; false (and nothing changes) when it is
    // not registered.
    bool refresh(Poll& poll);

    // Drops the PCs whose last poll is more than one minute before `now`; returns them in
    // register order.
    QList<Entry> sweep(DateTimeValue now);
    // Whether the PC of `key` is not registered and left the register (by a sweep, or to
    // make room) less than an hour before `now`: it comes back.
    bool returning(const QString& key, DateTimeValue now) const;

    // The time an entry keeps for a poll at `now`: its date-time text read back, i.e. cut
    // to the whole second (computed, not formatted and parsed: this runs on every poll).
    static DateTimeValue entryTime(DateTimeValue now);

    // Every entry as "MAC=entry text" followed by CR LF.
    QString listText() const;
    // The register's lines ("MAC=entry text"), in order.
    QStringList lines() const;
    qsizetype size() const { return m_entries.size(); }
    const QList<Entry>& entries() const { return m_entries; }

private:
    static QString keyOf(const QString& macAddr) { return macAddr.toCaseFolded(); }
    void reindex();

    void ended(const Entry& entry, DateTimeValue now);

    QList<Entry> m_entries;
    QHash<QString, qsizetype> m_index;
    // When PCs left the register, for an hour (by key).
    QHash<QString, DateTimeValue> m_ended;
    qsizetype m_maxPcs = std::numeric_limits<qsizetype>::max();
};

} // namespace qelm
